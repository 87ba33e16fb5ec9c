/*
 * Checks when a downloaded update is installed: at once if no dictation is active and no paste is
 * in flight, otherwise once both are over. Each test hands versions to the installer as the
 * updater would and reads from one list which install handlers ran. The controller and the
 * injector belong to a simulated world on a test clock, so nothing moves until a test drains or
 * advances. Whatever is to hold an update back must be under way before the handover, because a
 * free installer acts within that call.
 */
#include "ZELK/ZELKApp/UpdateInstaller.h"

#include "DictationWorld.h"
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using State = DictationController::State;

// An updater that only hands over downloaded updates.
class HandingUpdater final : public Updater {
public:
    UpdateCheck checkForUpdates() override { return {}; }
    bool sendsSystemProfile() const override { return false; }
    void setSendsSystemProfile(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return true; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
};

// Members are built in declaration order and destroyed in reverse, so the installer, which refers
// to the world's controller and injector, has to stay below the world.
class UpdateInstallerTest : public test::RuntimeTest {
protected:
    ~UpdateInstallerTest() override
    {
        // A failed assertion can leave a dictation running; it is ended here, while the world and
        // the installer still exist.
        world.controller->deactivate();
        settle(1s);
    }

    void settle(Duration total)
    {
        // Small steps give work that re-arms itself a turn at each one: 250 ms is 25 steps.
        for (Duration passed{0}; passed < total; passed += 10ms)
            advance(10ms);
    }

    // Hands over update `version`; gives what the delegate answered.
    bool downloaded(const QString& version)
    {
        // The handler only records its version, so a handler run twice shows up as a repeated
        // entry.
        return installer.willInstallUpdateOnQuit(updater, UpdateItem{version}, [this, version] { installed << version; });
    }

    // A paste whose clipboard restore ends 540 ms from now.
    void pasteSomething()
    {
        world.accessibility.settable = false;
        world.injector.insert(QStringLiteral("pasted"));
        drain();
        ASSERT_EQ(world.injector.pastesInFlight(), 1);
    }

    test::LogCapture logs;
    test::DictationWorld world{clock};
    // The comma expression runs make() during member initialisation, before the installer below
    // dereferences the controller.
    bool made = (world.make(), true);
    HandingUpdater updater;
    UpdateInstaller installer{*world.controller, &world.injector};
    QStringList installed;
};

TEST_F(UpdateInstallerTest, anUpdateDownloadedWhileFreeIsInstalledBeforeTheDelegateReturns)
{
    EXPECT_TRUE(downloaded(QStringLiteral("2.1")));
    EXPECT_EQ(installed, QStringList{QStringLiteral("2.1")});
    EXPECT_EQ(logs.lines(), QStringList{QStringLiteral("app info: update 2.1 downloaded - installing now")});
    settle(1s);
    EXPECT_EQ(installed.size(), 1);
}

TEST_F(UpdateInstallerTest, anErrorShowingDoesNotHoldTheInstallationBack)
{
    // With the microphone denied, starting a recording ends in the error state, which does not
    // count as active.
    world.authorization = MicrophoneAuthorization::denied;
    world.controller->startButtonRecording();
    drain();
    ASSERT_EQ(world.controller->state().value(), State::error);
    EXPECT_TRUE(downloaded(QStringLiteral("2.2")));
    EXPECT_EQ(installed, QStringList{QStringLiteral("2.2")});
}

TEST_F(UpdateInstallerTest, duringADictationNothingIsInstalledUntilTheStateIsNoLongerActive)
{
    // Both engine steps are held until released, so the test can stop in starting and again in
    // finishing.
    world.script.startWaits = true;
    world.script.finishWaits = true;
    world.script.finalText = QStringLiteral("words");
    world.controller->startButtonRecording();
    drain();
    ASSERT_EQ(world.controller->state().value(), State::starting);
    EXPECT_TRUE(downloaded(QStringLiteral("3.0")));
    EXPECT_TRUE(installed.isEmpty());

    // Changes between active states only re-arm the wait.
    world.engine().releaseStart();
    drain();
    ASSERT_EQ(world.controller->state().value(), State::listening);
    world.controller->stopButtonRecording();
    drain();
    ASSERT_EQ(world.controller->state().value(), State::finishing);
    settle(1s);
    EXPECT_TRUE(installed.isEmpty());

    world.engine().releaseFinish();
    drain();
    ASSERT_EQ(world.controller->state().value(), State::idle);
    // The dictation pasted nothing (its text went in through accessibility): installed now.
    ASSERT_EQ(world.injector.pastesInFlight(), 0);
    EXPECT_EQ(installed, QStringList{QStringLiteral("3.0")});
}

TEST_F(UpdateInstallerTest, aPendingPasteIsPolledEveryHundredMillisecondsUntilItEnds)
{
    pasteSomething();
    EXPECT_TRUE(downloaded(QStringLiteral("4.0")));
    drain();
    // A negative time means not installed yet and keeps the loop going. The checks at 100 to 500
    // ms still find the paste in flight.
    Duration ranAt{-1};
    for (Duration passed{0}; passed < 1s && ranAt < Duration{0};) {
        advance(10ms);
        passed += 10ms;
        if (!installed.isEmpty())
            ranAt = passed;
    }
    // The paste ends at 540 ms; the first check after it comes at 600 ms.
    EXPECT_EQ(ranAt, Duration(600ms));
    EXPECT_EQ(installed, QStringList{QStringLiteral("4.0")});
}

TEST_F(UpdateInstallerTest, aDictationBegunWhilePollingForPastesSendsItBackToWaitingOnTheState)
{
    world.script.finalText = QStringLiteral("words");
    pasteSomething();
    EXPECT_TRUE(downloaded(QStringLiteral("5.0")));
    world.controller->startButtonRecording();
    drain();
    ASSERT_EQ(world.controller->state().value(), State::listening);
    settle(1s); // the paste is over, but the key is held
    EXPECT_TRUE(installed.isEmpty());
    world.controller->stopButtonRecording();
    // A second leaves room for another paste of 540 ms and the check that follows it.
    settle(1s);
    EXPECT_EQ(installed, QStringList{QStringLiteral("5.0")});
}

TEST_F(UpdateInstallerTest, onlyTheNewestOfTwoWaitingUpdatesIsInstalledAndOnlyOnce)
{
    pasteSomething();
    EXPECT_TRUE(downloaded(QStringLiteral("6.0")));
    // At 250 ms the paste has 290 ms left, so 6.1 arrives while 6.0 still waits and takes its
    // place.
    settle(250ms);
    EXPECT_TRUE(downloaded(QStringLiteral("6.1")));
    settle(1s);
    EXPECT_EQ(installed, QStringList{QStringLiteral("6.1")});
}

} // namespace
} // namespace zelk
