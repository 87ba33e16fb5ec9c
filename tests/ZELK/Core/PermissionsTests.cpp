/*
 * Checks what Permissions reports and does for accessibility and for the microphone, with fakes in
 * place of the desktop and the hardware. Accessibility needs two things at once: a push-to-talk
 * key that can be armed and the desktop's accessibility switched on. Whether the key can be armed
 * is answered by an event tap probe on X11 and by the state of the desktop's shortcut on Wayland,
 * with the tap as fallback when the desktop offers no shortcuts. The fixtures install their fakes
 * as shared instances, which Permissions reaches through static calls.
 */
#include "ZELK/Core/Permissions.h"

#include "FakeAudioHardware.h"
#include "FakeEventTap.h"
#include "FakeGlobalShortcuts.h"
#include "FakeTextLayers.h"
#include "FakeWorkspace.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "RuntimeFixture.h"
#include "ScopedEnvironment.h"
#include "ZELK/Settings/Settings.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

class AccessibilityPermissionTest : public ::testing::Test {
protected:
    AccessibilityPermissionTest()
    {
        // The shared settings are made once and keep their defaults for the whole run.
        static InMemoryDefaults defaults;
        Defaults::setStandard(&defaults);
        EventTap::setFactory(taps.factory());
        Accessibility::setShared(&accessibility);
        Workspace::setShared(&workspace);
    }
    // The shared pointers refer to members of this fixture, so they are taken back before those
    // members are destroyed. The defaults may stay installed because they are static.
    ~AccessibilityPermissionTest() override
    {
        EventTap::setFactory({});
        Accessibility::setShared(nullptr);
        Workspace::setShared(nullptr);
    }

    test::FakeEventTaps taps;
    test::FakeAccessibility accessibility;
    test::FakeWorkspace workspace;
};

TEST_F(AccessibilityPermissionTest, accessibilityNeedsAnArmableKeyAndTheDesktopsAccessibility)
{
    struct Case {
        bool armable;
        bool enabled;
        bool granted;
    };
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "armable " << c.armable << ", enabled " << c.enabled);
        taps.permitted = c.armable;
        accessibility.enabled = c.enabled;
        EXPECT_EQ(Permissions::hasAccessibility(), c.granted);
    }
}

TEST_F(AccessibilityPermissionTest, theTapIsProbedForTheChosenKeyAndLeftUnarmed)
{
    for (PushToTalkKey key : PushToTalkKey::allCases()) {
        SCOPED_TRACE(key.rawValue().toStdString());
        // This goes into settings shared by the whole run, so the last key of the loop stays
        // chosen for the tests that follow.
        Settings::shared().setPushToTalkKey(key);
        // Cleared for each key, so that the one probe found below belongs to this query.
        taps.probes.clear();
        EXPECT_TRUE(Permissions::hasAccessibility());
        ASSERT_EQ(taps.probes.size(), 1u);
        // The probe must use the same key code and the same consume choice as the chosen key, or
        // its answer would be about another tap.
        EXPECT_EQ(taps.probes.front(), std::pair(key.keyCode(), key.shouldConsumeEvent()));
        // Asking for the permission must not leave a tap behind that goes on receiving keys.
        EXPECT_EQ(taps.liveTaps(), 0);
    }
}

TEST_F(AccessibilityPermissionTest, thePromptSwitchesAccessibilityOnAndReportsTheResult)
{
    accessibility.enabled = false;
    // Accessibility was off when the call was made, so true shows that the result is read after
    // the switch and not before.
    EXPECT_TRUE(Permissions::promptForAccessibility());
    EXPECT_TRUE(accessibility.enabled);

    // Switched on, but the key cannot be armed: still not granted.
    taps.permitted = false;
    EXPECT_FALSE(Permissions::promptForAccessibility());
}

TEST_F(AccessibilityPermissionTest, theSettingsOpenThroughTheWorkspace)
{
    Permissions::openAccessibilitySettings();
    EXPECT_EQ(workspace.settingsOpenedCount(), 1);
}

// On Wayland the key is the desktop's push-to-talk shortcut: granting accessibility includes
// asking the desktop to bind it.
class WaylandAccessibilityPermissionTest : public AccessibilityPermissionTest {
protected:
    WaylandAccessibilityPermissionTest()
    {
        GlobalShortcuts::setShared(&shortcuts);
        // Starts from a bound shortcut, so a test has to change just the condition it is about.
        shortcuts.setState(GlobalShortcuts::State::bound);
    }
    ~WaylandAccessibilityPermissionTest() override
    {
        GlobalShortcuts::setShared(nullptr);
    }

    test::ScopedEnvironment wayland{"WAYLAND_DISPLAY", "wayland-0"};
    test::FakeGlobalShortcuts shortcuts;
};

TEST_F(WaylandAccessibilityPermissionTest, accessibilityNeedsTheBoundShortcutAndTheDesktopsAccessibility)
{
    using State = GlobalShortcuts::State;
    using Block = Permissions::AccessibilityBlock;
    struct Case {
        State state;
        bool enabled;
        std::optional<Block> block;
    };
    // One condition fails at a time, so each block can be told from the others. A shortcut that is
    // still connecting is reported as being bound, while an unbound or closed one counts as a key
    // that cannot be armed.
    const Case cases[] = {
        {State::bound, true, std::nullopt},
        {State::bound, false, Block::accessibilityOff},
        {State::connecting, true, Block::keyBeingBound},
        {State::unbound, true, Block::keyCannotBeArmed},
        {State::closed, true, Block::keyCannotBeArmed},
    };
    // The X11 tap's answer does not count here.
    taps.permitted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << ", enabled " << c.enabled);
        shortcuts.setState(c.state);
        accessibility.enabled = c.enabled;
        EXPECT_EQ(Permissions::hasAccessibility(), !c.block.has_value());
        EXPECT_EQ(Permissions::accessibilityBlock(), c.block);
    }
    // With a bound, connecting, unbound or closed shortcut the tap must not even be probed.
    EXPECT_TRUE(taps.probes.empty());
}

TEST_F(WaylandAccessibilityPermissionTest, thePromptAsksTheDesktopToBindTheKeyWhoseAnswerComesLater)
{
    shortcuts.setState(GlobalShortcuts::State::unbound);
    accessibility.enabled = false;
    // False although accessibility is now on: the call asks for the binding but does not wait for
    // the desktop's answer.
    EXPECT_FALSE(Permissions::promptForAccessibility());
    EXPECT_EQ(shortcuts.bindCalls, 1);
    EXPECT_TRUE(accessibility.enabled);

    // The desktop answers afterwards; the next look sees it.
    shortcuts.setState(GlobalShortcuts::State::bound);
    EXPECT_TRUE(Permissions::hasAccessibility());
}

TEST_F(WaylandAccessibilityPermissionTest, withoutTheDesktopsShortcutsTheX11TapDecides)
{
    shortcuts.setState(GlobalShortcuts::State::unavailable);
    // The answer follows the tap in both directions, for the query as well as for the prompt, and
    // the desktop is not asked to bind anything.
    for (bool armable : {true, false}) {
        SCOPED_TRACE(armable);
        taps.permitted = armable;
        EXPECT_EQ(Permissions::hasAccessibility(), armable);
        EXPECT_EQ(Permissions::promptForAccessibility(), armable);
    }
    EXPECT_EQ(shortcuts.bindCalls, 0);
}

class MicrophonePermissionTest : public test::RuntimeTest {
protected:
    // Declared before the object that installs it. Members are destroyed in reverse order, so the
    // hardware outlives its installation.
    test::FakeAudioHardware hardware;
    test::ScopedAudioHardware installed{hardware};
};

TEST_F(MicrophonePermissionTest, microphoneIsAskedForWhenNeverAskedAndRevealedOtherwise)
{
    struct Case {
        const char* name;
        MicrophoneAuthorization status;
        bool has;
        int requests;
        int settingsOpened;
    };
    // The system's question is put only when the status is undetermined. In the other cases, even
    // when access is already granted, the sound settings are opened instead.
    const Case cases[] = {
        {"never asked", MicrophoneAuthorization::notDetermined, false, 1, 0},
        {"restricted", MicrophoneAuthorization::restricted, false, 0, 1},
        {"denied", MicrophoneAuthorization::denied, false, 0, 1},
        {"authorized", MicrophoneAuthorization::authorized, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.authorization = c.status;
        // Both counters start at zero for each case, so the numbers below are those of a single
        // call.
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
