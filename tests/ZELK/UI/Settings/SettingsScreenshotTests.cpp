// Screenshots of the settings window: the whole form at full height in both interface
// languages and both appearances, and the microphone picker opened over the window.

#include "FakeAudioHardware.h"
#include "FakeEventTap.h"
#include "FakeGlobalShortcuts.h"
#include "FakeLoginItem.h"
#include "ScopedSessionKind.h"
#include "../UiFixture.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/UI/Settings/MicrophonePicker.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"
#include "ZELK/UI/Kit/WarningLabel.h"
#include "ZELK/UI/Settings/SettingsWindow.h"
#include "ZELK/UI/Kit/ToggleSwitch.h"
#include "ZELK/UI/Kit/WarningLabel.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QComboBox>
#include <QPainter>
#include <QApplication>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>

namespace zelk {
namespace {

// Adds fake audio sources and a fake login item to the UI fixture, so the pictures do not depend
// on the devices or the autostart state of the computer that runs them.
class SettingsScreenshotTest : public test::UiTest {
protected:
    test::FakeLoginItem loginItem;
    test::FakeAudioHardware hardware;

    void SetUp() override
    {
        UiTest::SetUp();
        // The RØDE that several tests store as the chosen device is deliberately not among these
        // sources, so the menu has to show it as not connected.
        hardware.sourceList = {
            {1, QStringLiteral("alsa_input.usb-Blue_Yeti"), QStringLiteral("Blue Yeti Stereo Microphone"), 2, false},
            {2, QStringLiteral("alsa_output.pci.monitor"), QStringLiteral("Monitor of Built-in Audio"), 2, true},
            {3, QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo"),
             QStringLiteral("Built-in Audio Analog Stereo"), 2, false},
        };
        hardware.defaultSource = 3;
    }

    void TearDown() override
    {
        // The loops over appearances end with the dark one, so the light look is put back before
        // the base fixture is torn down.
        test::useScreenshotLook(test::Appearance::light);
        UiTest::TearDown();
    }
};

// Lets the layouts that the window's first sync and show asked for run, as the event loop
// does before the window is first painted.
void settle()
{
    // Handling one layout request can lead to another, hence the repeated pass. Just LayoutRequest
    // events are delivered, so other posted events stay in the queue.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The form's whole height, as if the window were tall enough to show it all.
void saveWholeForm(SettingsWindow& window, const QString& name)
{
    QWidget* form = window.parts().form;
    const int width = window.parts().scroll->viewport()->width();
    // Wrapped text makes the height depend on the width, so the height is asked for at the
    // viewport's width. A layout without such a dependency answers -1, and then the size hint's
    // height is used.
    form->resize(width, form->heightForWidth(width) > 0 ? form->heightForWidth(width) : form->sizeHint().height());
    test::saveScreenshot(*form, name);
}

TEST_F(SettingsScreenshotTest, TheWholeFormInEachLanguageAndAppearance)
{
    struct State {
        const char* name;
        LoginItemStatus status;
        std::optional<QString> failure;
        AppleEngineAvailability availability;
    };
    // The two states between them cover both kinds of startup message and two reasons for the
    // system engine being unavailable: an unsupported language and a missing framework.
    const State states[] = {
        {"approval", LoginItemStatus::requiresApproval, std::nullopt,
         AppleEngineAvailability::unsupportedLanguage(QStringLiteral("de"))},
        {"failure", LoginItemStatus::notRegistered, QStringLiteral("the autostart folder could not be written"),
         AppleEngineAvailability::noFramework},
    };
    // Two appearances, two states and two languages give eight rounds with two pictures each,
    // sixteen in all. The suffix holds all three values, so no round overwrites another's
    // pictures.
    for (const test::Appearance appearance : {test::Appearance::light, test::Appearance::dark}) {
        test::useScreenshotLook(appearance);
        for (const State& state : states) {
            for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
                settings.setLanguage(language);
                settings.setAppleAvailability(state.availability);
                settings.setSelectedInputUID(QStringLiteral("alsa_input.usb-Rode_NT-USB"));
                settings.setSelectedInputName(QStringLiteral("RØDE NT-USB"));
                // The item starts as not registered and the launch object is new in each round, so
                // a failure from the round before cannot show up in this one.
                loginItem.currentStatus = LoginItemStatus::notRegistered;
                loginItem.failWith = state.failure;
                LaunchAtLogin launch(loginItem, defaults);
                // The failure text comes from a real attempt to switch the item on, which the fake
                // refuses with the reason set above.
                if (state.failure)
                    launch.setEnabled(true);
                // The status to be pictured is set after that attempt and before the window is
                // shown, because the window reads the login item when it appears.
                loginItem.currentStatus = state.status;
                SettingsWindow window(settings, launch, {}, hardware);
                window.show();
                settle();
                const QString suffix = QStringLiteral("%1-%2-%3")
                                           .arg(QString::fromLatin1(state.name), rawValue(language.resolved()),
                                                appearance == test::Appearance::light ? QStringLiteral("light")
                                                                                      : QStringLiteral("dark"));
                test::saveScreenshot(window, QStringLiteral("settings-window-") + suffix);
                // This comes after the window's own picture, since it resizes the form inside the
                // window to its full height.
                saveWholeForm(window, QStringLiteral("settings-form-") + suffix);
            }
        }
    }
}

TEST_F(SettingsScreenshotTest, TheModelSectionWhenThisBuildCannotRunNemotron)
{
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        settings.setLanguage(language);
        // With the system engine supported, the Nemotron warning is the one this picture is about.
        settings.setAppleAvailability(AppleEngineAvailability::supported);
        settings.setNemotronAvailability(NemotronAvailability::libraryCannotRunModel);
        LaunchAtLogin launch(loginItem, defaults);
        SettingsWindow window(settings, launch, {}, hardware);
        window.show();
        settle();
        // isVisibleTo() asks whether the label would be on show within the window. A label that is
        // merely scrolled out of view still counts.
        EXPECT_TRUE(window.parts().nemotronWarning->isVisibleTo(&window));
        saveWholeForm(window, QStringLiteral("settings-form-nemotron-unavailable-") + rawValue(language.resolved()));
    }
    settings.setNemotronAvailability(NemotronAvailability::available);
}

TEST_F(SettingsScreenshotTest, TheOpenedMicrophonePicker)
{
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        settings.setLanguage(language);
        settings.setSelectedInputUID(QStringLiteral("alsa_input.usb-Rode_NT-USB"));
        settings.setSelectedInputName(QStringLiteral("RØDE NT-USB"));
        LaunchAtLogin launch(loginItem, defaults);
        SettingsWindow window(settings, launch, {}, hardware);
        window.show();
        settle();
        MicrophonePicker* picker = window.parts().microphone;
        // The margin of 200 pixels above and below the picker leaves room for the list that opens
        // next to it.
        window.parts().scroll->ensureWidgetVisible(picker, 0, 200);
        picker->menu()->showPopup();
        // The list lives in a top-level window of its own, so a picture of the settings window
        // does not contain it. That is why the two are rendered separately and combined below.
        QWidget* popup = picker->menu()->view()->window();
        ASSERT_TRUE(popup->isVisible());

        // The window, with the pop-up drawn where it opened.
        QImage image = test::render(window);
        QPainter painter(&image);
        // The difference of the two origins on the screen is the list's place within the picture.
        // A list at (130, 340) over a window at (20, 40) is drawn at (110, 300).
        const QPoint at = popup->mapToGlobal(QPoint()) - window.mapToGlobal(QPoint());
        const QImage menu = test::render(*popup);
        // The target is given in the pop-up's widget size, so an image rendered at a higher pixel
        // ratio is scaled to fit instead of being drawn too large.
        painter.drawImage(QRectF(at, QSizeF(popup->size())), menu);
        // Painting has to be finished before the image is saved.
        painter.end();
        const QString path = test::screenshotFolder() + QStringLiteral("/settings-microphone-open-%1.png")
                                                            .arg(rawValue(language.resolved()));
        EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
        // The list is closed while the window that owns it still exists, before the next language
        // begins.
        picker->menu()->hidePopup();
    }
}

// The keyboard on a picker: Tab from the startup switch reaches the push-to-talk key, and the
// ring marks the selected segment; an arrow key then moves the selection and the ring with it.
TEST_F(SettingsScreenshotTest, APickerWithTheKeyboardFocus)
{
    for (const test::Appearance appearance : {test::Appearance::light, test::Appearance::dark}) {
        test::useScreenshotLook(appearance);
        for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
            settings.setLanguage(language);
            // This is the first of the three keys, so a single Right arrow leads to Fn, which is
            // checked below. Setting it again in each round undoes the move made by the previous
            // one.
            settings.setPushToTalkKey(PushToTalkKey::rightOption);
            LaunchAtLogin launch(loginItem, defaults);
            SettingsWindow window(settings, launch, {}, hardware);
            window.show();
            // A widget holds the keyboard focus only in the active window, so the window is
            // activated before the switch is focused.
            QApplication::setActiveWindow(&window);
            settle();
            window.parts().launchAtLogin->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window.parts().launchAtLogin, Qt::Key_Tab);
            // The picture would be pointless without the focus on the picker, so the test stops
            // here if Tab led elsewhere.
            ASSERT_TRUE(window.parts().pushToTalk->hasFocus());
            QTest::keyClick(window.parts().pushToTalk, Qt::Key_Right);
            ASSERT_EQ(settings.pushToTalkKey(), PushToTalkKey(PushToTalkKey::fn));
            settle();
            test::saveScreenshot(window,
                                 QStringLiteral("settings-picker-focus-%1-%2")
                                     .arg(rawValue(language.resolved()),
                                          appearance == test::Appearance::light ? QStringLiteral("light")
                                                                                : QStringLiteral("dark")));
        }
    }
}

// A key that cannot be armed here: the warning under the key choice.
TEST_F(SettingsScreenshotTest, AKeyThatCannotBeArmed)
{
    test::FakeEventTaps taps;
    // Fn alone is refused, so there is still another key that the warning can suggest.
    taps.refused = {{PushToTalkKey(PushToTalkKey::fn).keyCode(), EventTap::Refusal::noSuchKey}};
    EventTap::setFactory(taps.factory());
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        settings.setLanguage(language);
        settings.setPushToTalkKey(PushToTalkKey::rightOption);
        LaunchAtLogin launch(loginItem, defaults);
        // The callback answers false, which tells the window that the newly picked key could not
        // be armed.
        SettingsWindow window(settings, launch, [] { return false; }, hardware);
        window.show();
        QApplication::setActiveWindow(&window);
        settle();
        GlassSegmentedPicker* picker = window.parts().pushToTalk;
        // Segment 1 is Fn. The stored key was reset to the first segment, so this click is a real
        // change in both languages.
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center().toPoint());
        ASSERT_TRUE(window.parts().keyWarning->isVisibleTo(&window));
        settle();
        test::saveScreenshot(window, QStringLiteral("settings-key-unusable-%1").arg(rawValue(language.resolved())));
    }
    // The fake factory is taken out while the taps it refers to still exist.
    EventTap::setFactory({});
}

// The key on a Wayland session: what the desktop bound, with the desktop's dialog or without it,
// nothing bound yet, and a desktop with no global shortcuts at all.
TEST_F(SettingsScreenshotTest, TheKeyOnAWaylandSession)
{
    using State = GlobalShortcuts::State;
    struct Case {
        const char* name;
        State state;
        bool canConfigure;
    };
    // The names go into the picture files, so they have to differ from one another.
    const Case cases[] = {
        {"bound-configurable", State::bound, true},
        {"bound", State::bound, false},
        {"unbound", State::unbound, true},
        {"no-global-shortcuts", State::unavailable, false},
    };
    // The session kind is set before any window is built and lasts until the end of the test.
    const test::ScopedSessionKind wayland(SessionKind::wayland);
    test::FakeGlobalShortcuts shortcuts;
    shortcuts.setTriggerDescription(QStringLiteral("Ctrl+Alt+D"));
    GlobalShortcuts::setShared(&shortcuts);
    // The guard is declared after the fake, so it runs first and the shared pointer is cleared
    // before the fake is destroyed, even if the test returns early.
    const auto uninstall = qScopeGuard([] { GlobalShortcuts::setShared(nullptr); });
    for (const Case& c : cases) {
        for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
            settings.setLanguage(language);
            shortcuts.setState(c.state);
            shortcuts.setCanConfigure(c.canConfigure);
            LaunchAtLogin launch(loginItem, defaults);
            SettingsWindow window(settings, launch, {}, hardware);
            window.show();
            settle();
            // The X11 key picker appears just in the last case. In the others the desktop is in
            // charge of the key, even while nothing is bound.
            EXPECT_EQ(window.parts().pushToTalk->isVisibleTo(&window), c.state == State::unavailable);
            test::saveScreenshot(window, QStringLiteral("settings-key-wayland-%1-%2")
                                             .arg(QString::fromLatin1(c.name), rawValue(language.resolved())));
        }
    }
}

} // namespace
} // namespace zelk
