// On the Xvfb fixture's display, a real mouse wheel turned over the settings page's microphone
// menu: it scrolls the page and leaves the microphone alone, unless the menu has the keyboard
// focus, when it switches the device (and nothing scrolls).

#include "FakeAudioHardware.h"
#include "FakeLoginItem.h"
#include "QtWait.h"
#include "../UiFixture.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"
#include "ZELK/UI/Settings/MicrophonePicker.h"
#include "ZELK/UI/Settings/SettingsWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QtGui/qguiapplication_platform.h>

// Xlib's macros clash with Qt's names: it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

class SettingsWheelTest : public test::UiTest {
protected:
    test::FakeLoginItem loginItem;
    test::FakeAudioHardware hardware;

    Display* display() const
    {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->display() : nullptr;
    }

    // One notch of the wheel towards the user (X button 5) with the pointer at `global`.
    static void turnWheelDown(Display* x, QPoint global)
    {
        XTestFakeMotionEvent(x, DefaultScreen(x), global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(x, 5, True, CurrentTime);
        XTestFakeButtonEvent(x, 5, False, CurrentTime);
        XFlush(x);
    }
};

TEST_F(SettingsWheelTest, TheWheelOverTheMicrophoneScrollsThePageUnlessTheMenuHasTheFocus)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display* x = display();
    ASSERT_NE(x, nullptr);
    hardware.sourceList = {
        {1, QStringLiteral("usb-yeti"), QStringLiteral("Blue Yeti"), 2, false},
        {2, QStringLiteral("pci-builtin"), QStringLiteral("Built-in Audio"), 2, false},
    };
    hardware.defaultSource = 2;
    LaunchAtLogin launch(loginItem, defaults);
    SettingsWindow window(settings, launch, {}, hardware);
    window.move(0, 0);
    window.show();
    QComboBox* menu = window.parts().microphone->menu();
    GlassSegmentedPicker* elsewhere = window.parts().pushToTalk;
    // With no window manager nobody gives the window the focus: ask until it holds.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            if (window.isActiveWindow() && elsewhere->hasFocus())
                return true;
            window.activateWindow();
            elsewhere->setFocus(Qt::TabFocusReason);
            return false;
        },
        20s));
    QScrollBar* page = window.parts().scroll->verticalScrollBar();
    ASSERT_GT(page->maximum(), 0);

    // Not focused: the page scrolls under the pointer, the microphone stays the default.
    const int before = page->value();
    turnWheelDown(x, menu->mapToGlobal(menu->rect().center()));
    EXPECT_TRUE(test::spinUntil([&] { return page->value() > before; }, 10s)) << "the page did not scroll";
    EXPECT_EQ(settings.selectedInputUID(), std::nullopt);
    EXPECT_TRUE(elsewhere->hasFocus()) << "the wheel took the focus";

    // Focused: the wheel is the menu's and switches to the next device.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            menu->setFocus(Qt::TabFocusReason);
            return menu->hasFocus();
        },
        10s));
    const int scrolled = page->value();
    turnWheelDown(x, menu->mapToGlobal(menu->rect().center()));
    EXPECT_TRUE(test::spinUntil([&] { return settings.selectedInputUID().has_value(); }, 10s))
        << "the focused menu did not take the wheel";
    EXPECT_EQ(settings.selectedInputUID(), std::optional<QString>(QStringLiteral("usb-yeti")));
    EXPECT_EQ(page->value(), scrolled);
}

} // namespace
} // namespace zelk
