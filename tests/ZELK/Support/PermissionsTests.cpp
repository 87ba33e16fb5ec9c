/*
 * Checks that a request for the microphone asks for access once when the status is undetermined
 * and opens the sound settings in the other three states, authorized included. The hardware double
 * is shared by the table rows and counts both actions.
 */
#include "ZELK/Support/Permissions.h"

#include "FakeAudioHardware.h"
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

class PermissionsTest : public test::RuntimeTest {
protected:
    test::FakeAudioHardware hardware;
    // Declared after the hardware, so the installation ends before the hardware is destroyed.
    test::ScopedAudioHardware installed{hardware};
};

TEST_F(PermissionsTest, microphoneIsAskedForWhenNeverAskedAndRevealedOtherwise)
{
    struct Case {
        const char* name;
        MicrophoneAuthorization status;
        bool has;
        int requests;
        int settingsOpened;
    };
    const Case cases[] = {
        {"never asked", MicrophoneAuthorization::notDetermined, false, 1, 0},
        {"restricted", MicrophoneAuthorization::restricted, false, 0, 1},
        {"denied", MicrophoneAuthorization::denied, false, 0, 1},
        {"authorized", MicrophoneAuthorization::authorized, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.authorization = c.status;
        // The counters accumulate in the shared double, so they start from zero in each row.
        hardware.accessRequests = 0;
        hardware.soundSettingsOpened = 0;
        EXPECT_EQ(Permissions::hasMicrophone(), c.has);
        run(Permissions::requestOrRevealMicrophone());
        EXPECT_EQ(hardware.accessRequests, c.requests);
        EXPECT_EQ(hardware.soundSettingsOpened, c.settingsOpened);
    }
}

} // namespace
} // namespace zelk
