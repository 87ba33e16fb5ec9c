// The push-to-talk key on Wayland from the desktop's portal to the key monitor's holds,
// against the tests' own portal on a private session bus.

#include "ZELK/Core/HotkeyMonitor.h"
#include "ZELK/Core/Permissions.h"

#include "FakePortal/FakePortal.h"
#include "FakeTextLayers.h"
#include "FakeWorkspace.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "Platform/GlobalShortcuts/PortalGlobalShortcuts.h"
#include "QtWait.h"
#include "RuntimeFixture.h"
#include "ScopedEnvironment.h"
#include "ZELK/Settings/Settings.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

#include <optional>

namespace zelk {
namespace {

class PortalHotkeyTest : public test::RuntimeTest {
protected:
    PortalHotkeyTest()
    {
        static InMemoryDefaults defaults;
        Defaults::setStandard(&defaults);
        Accessibility::setShared(&accessibility);
        monitor.setOnPress([this] { ++presses; });
        monitor.setOnRelease([this] { ++releases; });
    }
    ~PortalHotkeyTest() override
    {
        monitor.stop();
        GlobalShortcuts::setShared(nullptr);
        Accessibility::setShared(nullptr);
    }

    void SetUp() override
    {
        ASSERT_TRUE(portal.error().isEmpty()) << portal.error().toStdString();
        shortcuts.emplace(QDBusConnection::sessionBus());
        GlobalShortcuts::setShared(&*shortcuts);
    }

    // Serves the bus and the main actor until `condition` holds.
    bool serveUntil(const std::function<bool()>& condition)
    {
        return test::spinUntil([&] {
            drain();
            return condition();
        });
    }

    test::ScopedEnvironment wayland{"WAYLAND_DISPLAY", "wayland-0"};
    test::FakePortal portal;
    test::FakeAccessibility accessibility;
    test::FakeWorkspace workspace;
    std::optional<PortalGlobalShortcuts> shortcuts;
    HotkeyMonitor monitor{&EventTap::make, workspace};
    int presses = 0;
    int releases = 0;
};

TEST_F(PortalHotkeyTest, theKeyArmedWhileTheDesktopAnswersDictatesOnceItIsBoundAndAHoldIsOneDictation)
{
    // As at launch: the desktop is still answering, and the key is armed already (no
    // permission error at every start); the grant asks the desktop for the key, and the armed
    // key works once the desktop has bound it, without arming it again.
    accessibility.enabled = false;
    ASSERT_EQ(shortcuts->state(), GlobalShortcuts::State::connecting);
    EXPECT_TRUE(monitor.start());
    EXPECT_FALSE(Permissions::hasAccessibility());
    EXPECT_FALSE(Permissions::promptForAccessibility());
    ASSERT_TRUE(serveUntil([] { return Permissions::hasAccessibility(); }));

    portal.press(3);
    portal.release();
    ASSERT_TRUE(serveUntil([&] { return releases == 1; }));
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(monitor.isPressed());
}

TEST_F(PortalHotkeyTest, aShortcutLostDuringAHoldEndsItAndTheArmedKeyWorksWhenItReturns)
{
    shortcuts->bind();
    ASSERT_TRUE(serveUntil([&] { return shortcuts->state() == GlobalShortcuts::State::bound; }));
    ASSERT_TRUE(monitor.start());

    portal.press(0);
    ASSERT_TRUE(serveUntil([&] { return presses == 1; }));
    portal.vanish();
    ASSERT_TRUE(serveUntil([&] { return releases == 1; }));
    EXPECT_FALSE(monitor.isPressed());

    portal.comeBack();
    ASSERT_TRUE(serveUntil([&] { return shortcuts->state() == GlobalShortcuts::State::bound; }));
    portal.press(1);
    portal.release();
    ASSERT_TRUE(serveUntil([&] { return releases == 2; }));
    EXPECT_EQ(presses, 2);
}

} // namespace
} // namespace zelk
