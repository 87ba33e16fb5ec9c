/*
 * Tests the settings window as a user meets it, through clicks, key presses, focus and wheel
 * events sent to its controls, with the login item, audio sources, event taps and desktop
 * shortcuts replaced by fakes. open() builds a new window over the fixture's Settings, and the
 * tests reach its controls through parts(). They then compare three things: what the window
 * displays, what Settings and its store hold, and how often the hotkey was reloaded. Two further
 * fixtures build on the first, one making the window active so that focus works, the other adding
 * a session kind and the desktop's shortcuts. Fakes are usually set up before open(), because the
 * window reads their state as it is built and shown.
 */
#include "FakeAudioHardware.h"
#include "FakeEventTap.h"
#include "FakeGlobalShortcuts.h"
#include "FakeLoginItem.h"
#include "ScopedSessionKind.h"
#include "TextPrinters.h"
#include "../UiFixture.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/UI/Settings/FormSection.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"
#include "ZELK/UI/Settings/SettingsWindow.h"
#include "ZELK/UI/Kit/ToggleSwitch.h"
#include "ZELK/UI/Kit/WarningLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include "ZELK/UI/Settings/MicrophonePicker.h"

#include <memory>

namespace zelk {
namespace {

class SettingsWindowTest : public test::UiTest {
protected:
    // The members already exist when this body runs, so the factory can refer to taps. The
    // destructor's body likewise runs before taps is destroyed.
    SettingsWindowTest() { EventTap::setFactory(taps.factory()); }
    ~SettingsWindowTest() override { EventTap::setFactory({}); }

    // The order of these members matters: they are destroyed from the bottom up, so the window
    // goes first, then the launch object it refers to, then the fakes that both of them use.
    test::FakeEventTaps taps;
    test::FakeLoginItem loginItem;
    test::FakeAudioHardware hardware;
    // Counts the calls of the window's reload callback. open() does not reset it, so it adds up
    // over several windows until a test sets it to zero.
    int reloads = 0;
    // The key that Settings held when the callback last ran, which shows whether the key was
    // stored before the reload. It is empty until the first reload.
    std::optional<PushToTalkKey> keyAtReload;
    std::unique_ptr<LaunchAtLogin> launch;
    std::unique_ptr<SettingsWindow> window;

    // The window over the login item as it stands now, shown (on the offscreen screen).
    SettingsWindow& open()
    {
        // The old window refers to the old launch object, so it has to go before that object is
        // replaced on the next line.
        window.reset();
        launch = std::make_unique<LaunchAtLogin>(loginItem, defaults);
        window = std::make_unique<SettingsWindow>(
            settings, *launch,
            [this] {
                ++reloads;
                keyAtReload = settings.pushToTalkKey();
                // Answers whether the stored key can be armed: true unless the test listed its key
                // code as refused. The window decides from this whether to show a warning.
                return taps.refused.count(settings.pushToTalkKey().keyCode()) == 0;
            },
            hardware);
        // Showing is part of the setup, since the login item's status is read at that moment.
        window->show();
        return *window;
    }

    // The parts belong to the current window, so pointers taken from here are no longer valid
    // after the next open().
    const SettingsWindow::Parts& parts() const { return window->parts(); }

    static void click(GlassSegmentedPicker* picker, int index)
    {
        // The click lands in the middle of the segment. Its rectangle has fractional coordinates
        // and is rounded to a whole point for the mouse event.
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(index).center().toPoint());
    }

    // The texts of the startup section's card that are on show, top to bottom.
    QStringList startupRows() const
    {
        // Visibility is asked relative to the window, so rows that are scrolled out of view count
        // as shown. With nothing to report the list is empty.
        QStringList rows;
        if (parts().approval->isVisibleTo(window.get()))
            rows << parts().approval->text();
        if (parts().openLoginItems->isVisibleTo(window.get()))
            rows << parts().openLoginItems->text();
        if (parts().launchFailure->isVisibleTo(window.get()))
            rows << parts().launchFailure->text();
        return rows;
    }

    // The model section's note or warning, whichever is on show, and which of the two it is.
    std::pair<QString, bool> modelRow() const
    {
        const bool warning = parts().engineWarning->isVisibleTo(window.get());
        // The note and the warning must exclude each other. If both or neither were on show, the
        // two flags would be equal and this check would fail.
        EXPECT_NE(warning, parts().modelNote->isVisibleTo(window.get())) << "exactly one row under the engine";
        return {warning ? parts().engineWarning->text() : parts().modelNote->text(), warning};
    }
};

TEST_F(SettingsWindowTest, PickingAKeyStoresItAndThenReloadsTheHotkeyEveryTime)
{
    open();
    // Later clicks go by number: segment 0 is rightOption, 1 is fn and 2 is rightCommand, shown
    // under the names their keys have on a PC keyboard.
    ASSERT_EQ(parts().pushToTalk->titles(), (QStringList{QStringLiteral("Right Alt"), QStringLiteral("Fn"),
                                                          QStringLiteral("Right Super")}));

    struct Step {
        int segment;
        PushToTalkKey stored;
        int reloads;
    };
    // The last number is the running total of reloads, because the steps share one window.
    const Step steps[] = {
        {2, PushToTalkKey::rightCommand, 1},
        {2, PushToTalkKey::rightCommand, 2}, // the same key again: stored again, reloaded again
        {1, PushToTalkKey::fn, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.segment);
        // The value is taken out of the store without Settings being told. A second click on the
        // same segment therefore passes only if the key is really written again.
        defaults.remove(QStringLiteral("pushToTalkKey"));
        click(parts().pushToTalk, step.segment);
        EXPECT_EQ(settings.pushToTalkKey(), step.stored);
        EXPECT_EQ(defaults.string(QStringLiteral("pushToTalkKey")), step.stored.rawValue()) << "not written";
        EXPECT_EQ(reloads, step.reloads);
        // The callback copied the key out of Settings as it ran, so a reload that came too early
        // would have seen the key of the step before.
        EXPECT_TRUE(keyAtReload == step.stored) << "the reload must come after the key is stored";
        EXPECT_EQ(parts().pushToTalk->selectedIndex(), step.segment);
    }
}

TEST_F(SettingsWindowTest, AKeyThatCannotBeArmedIsNamedUnderTheChoiceWithTheReasonAndAKeyThatWorks)
{
    using Refusal = EventTap::Refusal;
    const PushToTalkKey fn = PushToTalkKey::fn;
    const PushToTalkKey rightAlt = PushToTalkKey::rightOption;
    const PushToTalkKey rightSuper = PushToTalkKey::rightCommand;
    struct Case {
        const char* name;
        std::map<qint64, Refusal> refused;
        int segment;
        // Builds the expected text from a language's strings, so one entry serves both English and
        // Russian. Null means that no warning may appear. As a plain function pointer it takes
        // only lambdas that capture nothing.
        QString (*expected)(const Strings::SettingsPanel&);
    };
    // The suggested key depends on what else is refused. With Fn refused, Right Alt is offered;
    // with Right Super and Right Alt refused, Fn is offered; with all three refused, the text says
    // that no key works. The last case refuses Fn but picks Right Super, so it stays silent.
    const Case cases[] = {
        {"Fn, sent by no key", {{fn.keyCode(), Refusal::noSuchKey}}, 1,
         [](const Strings::SettingsPanel& S) {
             return S.keyNotOnKeyboard(QStringLiteral("Fn")) + u' ' + S.otherKeyWorks(QStringLiteral("Right Alt"));
         }},
        {"Right Super taken, Right Alt too", {{rightSuper.keyCode(), Refusal::keyTaken}, {rightAlt.keyCode(), Refusal::keyTaken}},
         2,
         [](const Strings::SettingsPanel& S) {
             return S.keyTakenByAnotherProgram(QStringLiteral("Right Super")) + u' '
                 + S.otherKeyWorks(QStringLiteral("Fn"));
         }},
        {"no key at all in this session",
         {{fn.keyCode(), Refusal::noSession}, {rightAlt.keyCode(), Refusal::noSession},
          {rightSuper.keyCode(), Refusal::noSession}},
         2,
         [](const Strings::SettingsPanel& S) {
             return S.keysNotWatchable(QStringLiteral("Right Super")) + u' ' + S.noKeyWorks;
         }},
        {"an armed key says nothing", {{fn.keyCode(), Refusal::noSuchKey}}, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setLanguage(AppLanguage::en);
        settings.setPushToTalkKey(rightAlt);
        taps.refused = c.refused;
        open();
        // Right Alt is the stored key and is refused in two of the cases, yet nothing is shown,
        // because the warning answers a pick and not the state at opening.
        EXPECT_FALSE(parts().keyWarning->isVisibleTo(window.get())) << "a warning before any pick";
        click(parts().pushToTalk, c.segment);
        if (!c.expected) {
            EXPECT_FALSE(parts().keyWarning->isVisibleTo(window.get()));
            continue;
        }
        ASSERT_TRUE(parts().keyWarning->isVisibleTo(window.get())) << "no sign that the key does nothing";
        EXPECT_EQ(parts().keyWarning->text(), c.expected(Strings::english().settings));
        settings.setLanguage(AppLanguage::ru);
        // The warning already on show has to change its language without another click.
        EXPECT_EQ(parts().keyWarning->text(), c.expected(Strings::russian().settings));
        // Once another key is chosen elsewhere, the warning no longer applies.
        settings.setPushToTalkKey(c.segment == 1 ? rightSuper : fn);
        // The key just set differs from the one picked, whichever that was. When no key works at
        // all the new one is refused too, and still the old warning goes.
        EXPECT_FALSE(parts().keyWarning->isVisibleTo(window.get()));
    }
}

TEST_F(SettingsWindowTest, TheStartupSectionShowsApprovalElseFailure)
{
    const QString reason = QStringLiteral("the autostart folder is a file");
    struct Case {
        const char* name;
        LoginItemStatus status;
        bool failed;
        bool toggleOn;
        QStringList rows;
    };
    // A pending approval takes precedence: in the case with both, the failure's text is not among
    // the rows. The switch counts as on for the enabled status alone.
    const Case cases[] = {
        {"enabled", LoginItemStatus::enabled, false, true, {}},
        {"not registered", LoginItemStatus::notRegistered, false, false, {}},
        {"a failure", LoginItemStatus::notRegistered, true, false,
         {QStringLiteral("Couldn't turn on launch at login: the autostart folder is a file")}},
        {"approval hides the failure", LoginItemStatus::requiresApproval, true, false,
         {QStringLiteral("macOS is holding the login item until you approve it. Allow ZELK under Login Items."),
          QStringLiteral("Open Login Items")}},
        {"approval", LoginItemStatus::requiresApproval, false, false,
         {QStringLiteral("macOS is holding the login item until you approve it. Allow ZELK under Login Items."),
          QStringLiteral("Open Login Items")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake goes back to a plain state before open(), which also makes a new launch object,
        // so that no failure is left from the previous case.
        loginItem.currentStatus = LoginItemStatus::notRegistered;
        loginItem.failWith.reset();
        open();
        if (c.failed) {
            loginItem.failWith = reason;
            // Switching on fails with the reason set above, and the launch object keeps that
            // reason for the window to show.
            launch->setEnabled(true);
        }
        loginItem.currentStatus = c.status;
        // Reads the status that was set behind its back. The failure has to survive this refresh,
        // as the case "a failure" still expects its text afterwards.
        launch->refresh();
        EXPECT_EQ(parts().launchAtLogin->isChecked(), c.toggleOn);
        EXPECT_EQ(startupRows(), c.rows);
    }
}

TEST_F(SettingsWindowTest, AFailedRegistrationPutsTheSwitchBackAndShowsTheReason)
{
    open();
    loginItem.failWith = QStringLiteral("no autostart folder");
    QTest::mouseClick(parts().launchAtLogin, Qt::LeftButton);
    EXPECT_EQ(loginItem.registerCount(), 1);
    // The switch has to show the login item's actual status, not the click: registering was tried
    // once and failed, so it returns to off.
    EXPECT_FALSE(parts().launchAtLogin->isChecked()) << "the switch flipped itself and stayed on";
    EXPECT_EQ(startupRows(), QStringList{QStringLiteral("Couldn't turn on launch at login: no autostart folder")});

    // With the reason removed, the next click succeeds. It must also clear the message left by the
    // failed attempt.
    loginItem.failWith.reset();
    QTest::mouseClick(parts().launchAtLogin, Qt::LeftButton);
    EXPECT_TRUE(parts().launchAtLogin->isChecked());
    EXPECT_EQ(startupRows(), QStringList{});
    QTest::mouseClick(parts().launchAtLogin, Qt::LeftButton);
    EXPECT_EQ(loginItem.unregisterCount(), 1);
    EXPECT_FALSE(parts().launchAtLogin->isChecked());
}

TEST_F(SettingsWindowTest, TheLoginItemIsReadWhenShownAndWhenTheApplicationBecomesActive)
{
    loginItem.currentStatus = LoginItemStatus::requiresApproval;
    open();
    QTest::mouseClick(parts().openLoginItems, Qt::LeftButton);
    EXPECT_EQ(loginItem.settingsOpenedCount(), 1);

    // Approved in the desktop's settings, then back to the application.
    loginItem.currentStatus = LoginItemStatus::enabled;
    // The signal is emitted by hand, since no real change of application state happens here. The
    // status has already changed, so a switch that is still off proves that going inactive reads
    // nothing.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(parts().launchAtLogin->isChecked()) << "read while the application was not active";
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(parts().launchAtLogin->isChecked());
    EXPECT_EQ(startupRows(), QStringList{});

    // Turned off there while the window was closed: showing it again reads it.
    window->hide();
    loginItem.currentStatus = LoginItemStatus::notRegistered;
    // The same signal that worked above must have no effect while the window is hidden. The switch
    // therefore still shows the old state until show() reads the item.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(parts().launchAtLogin->isChecked()) << "a hidden window reads nothing";
    window->show();
    EXPECT_FALSE(parts().launchAtLogin->isChecked());
}

TEST_F(SettingsWindowTest, TheModelNoteFollowsTheEngineAndTheSystemEnginesAvailability)
{
    const QString appleNote = QStringLiteral("PocketSphinx, on this computer. Streams while you speak; US English "
                                             "only.");
    const QString nemotronNote = QStringLiteral("Nemotron 3.5 on ggml. Streams while you speak; 716 MB model.");
    const QString unavailable = Strings::english().settings.appleUnavailable;
    struct Case {
        const char* name;
        AppleEngineAvailability availability;
        SpeechEngineChoice engine;
        QString row;
        bool warning;
        bool appleAvailable;
    };
    // The first two cases differ only in the engine and so in the note. In the other two the
    // warning takes the note's place, and its text depends on why the system engine is missing.
    const Case cases[] = {
        {"supported, Apple", AppleEngineAvailability::supported, SpeechEngineChoice::apple, appleNote, false, true},
        {"supported, Nemotron", AppleEngineAvailability::supported, SpeechEngineChoice::nemotron, nemotronNote, false,
         true},
        {"no framework", AppleEngineAvailability::noFramework, SpeechEngineChoice::nemotron, unavailable, true, false},
        {"unsupported language", AppleEngineAvailability::unsupportedLanguage(QStringLiteral("de")),
         SpeechEngineChoice::nemotron,
         QStringLiteral("PocketSphinx doesn't handle German: no model for it is installed. Nemotron does."),
         true, false},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the engine is chosen while the system engine is supported, and the
        // availability under test is applied afterwards, to an engine already set.
        settings.setAppleAvailability(AppleEngineAvailability::supported);
        settings.setEngine(c.engine);
        settings.setAppleAvailability(c.availability);
        EXPECT_EQ(modelRow(), std::make_pair(c.row, c.warning));
        // Segment 0 is the system engine, titled PocketSphinx, and segment 1 is Nemotron.
        EXPECT_EQ(parts().engine->isAvailable(0), c.appleAvailable);
        EXPECT_EQ(parts().engine->selectedIndex(), c.engine == SpeechEngineChoice::apple ? 0 : 1);
        EXPECT_EQ(parts().engine->titles(), (QStringList{QStringLiteral("PocketSphinx"), QStringLiteral("Nemotron")}));
    }
}

TEST_F(SettingsWindowTest, ChoosingAnEngineStoresItUnlessTheSystemEngineCannotServe)
{
    struct Case {
        const char* name;
        AppleEngineAvailability availability;
        SpeechEngineChoice engineAfterClick;
    };
    const Case cases[] = {
        {"supported", AppleEngineAvailability::supported, SpeechEngineChoice::apple},
        {"no framework", AppleEngineAvailability::noFramework, SpeechEngineChoice::nemotron},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setAppleAvailability(AppleEngineAvailability::supported);
        // Each case begins on Nemotron, so the click on segment 0 asks for a change. On a greyed
        // segment it must leave both the stored engine and the selection as they were.
        settings.setEngine(SpeechEngineChoice::nemotron);
        settings.setAppleAvailability(c.availability);
        click(parts().engine, 0);
        EXPECT_EQ(settings.engine(), c.engineAfterClick);
        EXPECT_EQ(parts().engine->selectedIndex(), c.engineAfterClick == SpeechEngineChoice::apple ? 0 : 1);
        // With no framework the row under the engine is a warning, so the note is compared just in
        // the supported case.
        if (c.availability == AppleEngineAvailability::supported) {
            EXPECT_EQ(modelRow().first, Strings::english().settings.appleNote) << "the note follows the engine";
        }
    }
}

TEST_F(SettingsWindowTest, ANemotronThatCannotRunIsGreyedWithTheReasonInTheInterfacesLanguage)
{
    struct Row {
        NemotronAvailability availability;
        AppLanguage language;
        QString reason; // empty: no warning, and Nemotron can be chosen
    };
    const Row rows[] = {
        {NemotronAvailability::available, AppLanguage::en, {}},
        {NemotronAvailability::noDownloadSource, AppLanguage::en,
         QStringLiteral("Nemotron isn't available: this build names no place to download its model from.")},
        {NemotronAvailability::libraryCannotRunModel, AppLanguage::en,
         QStringLiteral("Nemotron isn't available: this build's transcription library is a stand-in that can't run "
                        "the Nemotron model.")},
        {NemotronAvailability::noDownloadSource, AppLanguage::ru,
         QStringLiteral("Nemotron недоступен: в этой сборке не указано, откуда загрузить его модель.")},
    };
    // The system engine has to be usable here, because each row first goes back to it before
    // clicking Nemotron.
    settings.setAppleAvailability(AppleEngineAvailability::supported);
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason.toStdString());
        settings.setLanguage(row.language);
        settings.setNemotronAvailability(row.availability);
        // Starting from the other engine makes the click below meaningful: the setting moves to
        // Nemotron only if its segment is not greyed.
        settings.setEngine(SpeechEngineChoice::apple);
        EXPECT_EQ(parts().nemotronWarning->isVisibleTo(window.get()), !row.reason.isEmpty());
        if (!row.reason.isEmpty()) {
            EXPECT_EQ(parts().nemotronWarning->text(), row.reason);
        }
        EXPECT_EQ(parts().engine->isAvailable(1), row.reason.isEmpty());
        click(parts().engine, 1);
        EXPECT_EQ(settings.engine(), row.reason.isEmpty() ? SpeechEngineChoice::nemotron : SpeechEngineChoice::apple);
        // Lifts the restriction again, so the next row starts with both engines available.
        settings.setNemotronAvailability(NemotronAvailability::available);
    }
}

TEST_F(SettingsWindowTest, TheLanguageWarningAndEveryTextFollowTheInterfaceLanguage)
{
    settings.setAppleAvailability(AppleEngineAvailability::unsupportedLanguage(QStringLiteral("de")));
    open();
    struct Case {
        AppLanguage language;
        int segment;
    };
    // The window opens in English, so the first click switches it to Russian and the second one
    // back. Both directions are tested on the same open window.
    for (const Case& c : {Case{AppLanguage::ru, 1}, Case{AppLanguage::en, 2}}) {
        SCOPED_TRACE(c.segment);
        click(parts().language, c.segment);
        ASSERT_EQ(settings.language(), c.language);
        // The expected texts come from the table of the clicked language, so they do not depend on
        // what the window itself believes to be current.
        const Strings L = Strings::table(c.language.resolved());
        // Two translations meet here: the sentence, and the name of the language that is put into
        // it.
        EXPECT_EQ(modelRow().first, L.settings.appleLanguageUnsupported(L.languageName(QStringLiteral("de"))));
        EXPECT_EQ(parts().sections.first()->title(), L.settings.startup);
        EXPECT_EQ(parts().sections.last()->title(), L.settings.language);
        EXPECT_EQ(parts().memory->titles().first(), L.settings.unloadNever);
        // The engines are named by their products and read the same in both languages.
        EXPECT_EQ(parts().engine->titles(), (QStringList{QStringLiteral("PocketSphinx"), QStringLiteral("Nemotron")}));
    }
    // The Russian name of the language, not the English one, in the Russian warning.
    EXPECT_NE(Strings::russian().languageName(QStringLiteral("de")), Strings::english().languageName(QStringLiteral("de")));
}

TEST_F(SettingsWindowTest, ThePrivacyNoteNamesTheRealDataFolderWithTheHomeFolderAsATilde)
{
    const QString home = QDir::homePath();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    struct Case {
        QString dataHome;
        QString shown;
    };
    // With a home of /home/me, the folder /home/me/data/ is shown as ~/data/ZELK, without a
    // doubled slash, and the home itself gives ~/ZELK. /home/me2/share begins with the same
    // letters but is another folder, so it is written out in full.
    const Case cases[] = {
        {home + QStringLiteral("/.local/share"), QStringLiteral("~/.local/share/ZELK")},
        {home + QStringLiteral("/data/"), QStringLiteral("~/data/ZELK")},
        {home, QStringLiteral("~/ZELK")},
        // A folder beside the home whose name merely starts like it is no part of it.
        {home + QStringLiteral("2/share"), home + QStringLiteral("2/share/ZELK")},
        {QStringLiteral("/srv/shared"), QStringLiteral("/srv/shared/ZELK")},
    };
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        settings.setLanguage(language);
        const Strings L = Strings::table(language.resolved());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.dataHome.toStdString());
            // The variable has to be set before open(), since the new window is expected to show
            // the folder that is in force at that time.
            qputenv("XDG_DATA_HOME", c.dataHome.toUtf8());
            open();
            QStringList notes;
            // The note is looked for among all the window's labels, so its place in the form does
            // not matter.
            for (const QLabel* label : window->findChildren<QLabel*>())
                notes << label->text();
            EXPECT_TRUE(notes.contains(L.settings.saveTranscriptsNote(c.shown)))
                << L.settings.saveTranscriptsNote(c.shown).toStdString();
        }
    }
    qputenv("XDG_DATA_HOME", dataHome);
}

TEST_F(SettingsWindowTest, TheMemoryPickerOffersFiveChoicesAndSelectsOnlyAStoredOne)
{
    struct Case {
        const char* name;
        std::optional<qint64> stored;
        int selected;
    };
    // The segments stand for 0, 5, 15, 30 and 60 minutes. With nothing stored the value is 15,
    // which is index 2. A stored 7 matches none, so the index is -1 rather than the nearest
    // choice.
    const Case cases[] = {
        {"the default of 15 minutes", std::nullopt, 2},
        {"never", 0, 0},
        {"a stored 7 is none of them", 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a store and a Settings of its own, because the value has to be in the
        // store before Settings is built over it.
        InMemoryDefaults stored;
        if (c.stored)
            stored.set(QStringLiteral("modelUnloadMinutes"), *c.stored);
        Settings own(stored);
        own.setLanguage(AppLanguage::en);
        // The fixture's window is closed first, because the launch object it may refer to is
        // replaced on the next line. The window under test is the local one below, which hides the
        // member of the same name.
        window.reset();
        launch = std::make_unique<LaunchAtLogin>(loginItem, defaults);
        SettingsWindow window(own, *launch, {}, hardware);
        window.show();
        const auto* memory = window.parts().memory;
        EXPECT_EQ(memory->titles(), (QStringList{QStringLiteral("Never"), QStringLiteral("5 min"),
                                                 QStringLiteral("15 min"), QStringLiteral("30 min"),
                                                 QStringLiteral("60 min")}));
        EXPECT_EQ(memory->selectedIndex(), c.selected);
        // Segment 3 is 30 minutes. The click has to work from a state with no selection too, as in
        // the case with 7.
        QTest::mouseClick(window.parts().memory, Qt::LeftButton, {}, memory->segmentRect(3).center().toPoint());
        EXPECT_EQ(own.modelUnloadMinutes(), 30);
        EXPECT_EQ(memory->selectedIndex(), 3);
    }
}

TEST_F(SettingsWindowTest, EachSwitchShowsItsPreferenceAndWritesIt)
{
    struct Case {
        const char* name;
        // Pointers to members let one loop cover the four switches: the control in the window, and
        // the getter and setter of the preference it stands for.
        ToggleSwitch* SettingsWindow::Parts::*toggle;
        bool (Settings::*read)() const;
        void (Settings::*write)(bool);
        QString label;
    };
    const auto& S = Strings::english().settings;
    const Case cases[] = {
        {"two lines", &SettingsWindow::Parts::hudTwoLines, &Settings::hudTwoLines, &Settings::setHudTwoLines,
         S.hudTwoLines},
        {"duck", &SettingsWindow::Parts::duckOtherAudio, &Settings::duckOtherAudio, &Settings::setDuckOtherAudio,
         S.duckOtherAudio},
        {"clean up", &SettingsWindow::Parts::cleanup, &Settings::cleanupEnabled, &Settings::setCleanupEnabled,
         S.cleanupToggle},
        {"save", &SettingsWindow::Parts::saveTranscripts, &Settings::saveTranscripts, &Settings::setSaveTranscripts,
         S.saveTranscripts},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToggleSwitch* toggle = parts().*c.toggle;
        // A switch carries no text itself. Its label is found as a child of the same parent, so
        // this relies on each switch sharing a row widget with its own label.
        const auto* label = toggle->parentWidget()->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.label);
        (settings.*c.write)(false);
        // The preference was just set to off in Settings, which removes any dependence on its
        // default: the following click has to turn it on.
        EXPECT_FALSE(toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_TRUE((settings.*c.read)());
        EXPECT_TRUE(toggle->isChecked());
        (settings.*c.write)(false);
        EXPECT_FALSE(toggle->isChecked()) << "a change made elsewhere is not shown";
    }
}

TEST_F(SettingsWindowTest, TheFormIsFixedAndScrollsItsTenSections)
{
    open();
    // An equal minimum and maximum leave no other size, which is what makes the window fixed.
    EXPECT_EQ(window->minimumSize(), QSize(560, 620));
    EXPECT_EQ(window->maximumSize(), QSize(560, 620));
    const auto& S = Strings::english().settings;
    QStringList titles;
    for (const FormSection* section : parts().sections)
        titles << section->title();
    // The order is compared as well as the titles, so moving a section within the form fails here.
    EXPECT_EQ(titles, (QStringList{S.startup, S.pushToTalk, S.hud, S.microphone, S.audio, S.model, S.cleanup,
                                   S.privacy, S.memory, S.language}));
    EXPECT_GT(parts().form->height(), window->height()) << "ten sections do not fit: the form scrolls";
}

// The focus as Tab moves it through the window, from the first control on, until it comes
// back; each stop named by what the window calls it.
QStringList tabStops(QWidget& window, const QList<std::pair<QWidget*, QString>>& names)
{
    QStringList stops;
    // The caller has to put the focus on the first control beforehand, since this is where the
    // round is considered complete.
    QWidget* first = QApplication::focusWidget();
    // The limit ends the walk if the focus never gets back to the start. The result is then a long
    // list that fails the comparison instead of a test that hangs.
    for (int i = 0; i < 40; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QString name = QStringLiteral("?");
        if (!focus)
            name = QStringLiteral("(none)");
        for (const auto& [widget, known] : names) {
            if (widget == focus)
                name = known;
        }
        // A control missing from the names appears under its class name, so an unexpected stop can
        // be recognised in the failure message.
        if (name == QStringLiteral("?") && focus)
            name = QString::fromUtf8(focus->metaObject()->className());
        stops << name;
        // The key goes to whatever has the focus, or to the window if nothing has it. The check
        // after it comes before the next stop is added, so the first control is listed once.
        QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
    }
    return stops;
}

// Tests in this fixture need the keyboard focus, which a widget holds only while its window is the
// active one. They therefore use openActive() where open() would leave that to chance.
class SettingsKeyboardTest : public SettingsWindowTest {
protected:
    SettingsWindow& openActive()
    {
        SettingsWindow& shown = open();
        QApplication::setActiveWindow(&shown);
        return shown;
    }

    // Pairs the controls with the names used in expected tab orders. It has to be called after the
    // window is opened, because the pointers belong to that window. For the microphone the stop is
    // the menu inside the picker, not the picker itself.
    QList<std::pair<QWidget*, QString>> names() const
    {
        return {{parts().launchAtLogin, QStringLiteral("launch at login")},
                {parts().openLoginItems, QStringLiteral("open login items")},
                {parts().pushToTalk, QStringLiteral("push to talk")},
                {parts().hudTwoLines, QStringLiteral("two lines")},
                {parts().microphone->menu(), QStringLiteral("microphone")},
                {parts().duckOtherAudio, QStringLiteral("duck")},
                {parts().engine, QStringLiteral("engine")},
                {parts().cleanup, QStringLiteral("clean up")},
                {parts().saveTranscripts, QStringLiteral("save")},
                {parts().memory, QStringLiteral("memory")},
                {parts().language, QStringLiteral("language")}};
    }
};

TEST_F(SettingsKeyboardTest, TabGoesThroughEveryControlTopToBottom)
{
    struct Case {
        const char* name;
        LoginItemStatus status;
        QStringList stops;
    };
    const QStringList after{QStringLiteral("push to talk"), QStringLiteral("two lines"), QStringLiteral("microphone"),
                            QStringLiteral("duck"),         QStringLiteral("engine"),    QStringLiteral("clean up"),
                            QStringLiteral("save"),         QStringLiteral("memory"),    QStringLiteral("language")};
    // The approval button joins the order just while it is on show. The other stops are the same
    // in both cases.
    const Case cases[] = {
        {"no approval pending", LoginItemStatus::notRegistered, QStringList{QStringLiteral("launch at login")} + after},
        {"the approval button between", LoginItemStatus::requiresApproval,
         QStringList{QStringLiteral("launch at login"), QStringLiteral("open login items")} + after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window opens, because showing it reads the status and so decides whether
        // the button is there.
        loginItem.currentStatus = c.status;
        openActive();
        parts().launchAtLogin->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(tabStops(*window, names()), c.stops);
    }
}

TEST_F(SettingsKeyboardTest, ArrowKeysOnAPickerWriteThePreferenceAsAClickWould)
{
    struct Case {
        const char* name;
        GlassSegmentedPicker* SettingsWindow::Parts::*picker;
        Qt::Key key;
        // Reads the preference as text, so that keys, engines, minutes and languages can share one
        // table.
        std::function<QString(const Settings&)> read;
        QString before;
        QString after;
        int reloads;
    };
    const auto key = [](const Settings& s) { return s.pushToTalkKey().rawValue(); };
    const auto engine = [](const Settings& s) { return s.engine().rawValue(); };
    const auto minutes = [](const Settings& s) { return QString::number(s.modelUnloadMinutes()); };
    const auto language = [](const Settings& s) { return s.language().rawValue(); };
    // End takes the memory from 15 to 60 minutes and Left takes it from 15 to 5, one segment down.
    // Left on the first key has nowhere to go: the key stays and the hotkey is not reloaded. A
    // reload is expected for a changed key alone.
    const Case cases[] = {
        {"the key, to the right", &SettingsWindow::Parts::pushToTalk, Qt::Key_Right, key,
         QStringLiteral("rightOption"), QStringLiteral("fn"), 1},
        {"the key, at the first already", &SettingsWindow::Parts::pushToTalk, Qt::Key_Left, key,
         QStringLiteral("rightOption"), QStringLiteral("rightOption"), 0},
        {"the engine", &SettingsWindow::Parts::engine, Qt::Key_Left, engine, QStringLiteral("nemotron"),
         QStringLiteral("apple"), 0},
        {"the memory, to the end", &SettingsWindow::Parts::memory, Qt::Key_End, minutes, QStringLiteral("15"),
         QStringLiteral("60"), 0},
        {"the memory, one down", &SettingsWindow::Parts::memory, Qt::Key_Left, minutes, QStringLiteral("15"),
         QStringLiteral("5"), 0},
        {"the language", &SettingsWindow::Parts::language, Qt::Key_Left, language, QStringLiteral("en"),
         QStringLiteral("ru"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases write to the same Settings, so each starts again from these four values, which
        // match the "before" column.
        settings.setPushToTalkKey(PushToTalkKey::rightOption);
        settings.setModelUnloadMinutes(15);
        settings.setEngine(SpeechEngineChoice::nemotron);
        settings.setLanguage(AppLanguage::en);
        reloads = 0;
        openActive();
        GlassSegmentedPicker* picker = parts().*c.picker;
        picker->setFocus(Qt::TabFocusReason);
        // Stops at once if the starting value is off, since the key press would then prove
        // nothing.
        ASSERT_EQ(c.read(settings), c.before);
        QTest::keyClick(picker, c.key);
        EXPECT_EQ(c.read(settings), c.after);
        EXPECT_EQ(reloads, c.reloads);
        EXPECT_TRUE(picker->hasFocus()) << "the key moved the focus off the picker";
    }
    // The engine the system cannot serve is never chosen from the keyboard either.
    settings.setAppleAvailability(AppleEngineAvailability::noFramework);
    openActive();
    parts().engine->setFocus(Qt::TabFocusReason);
    // The cases above leave Nemotron chosen, so Left would move to segment 0, the engine that has
    // just become unavailable.
    QTest::keyClick(parts().engine, Qt::Key_Left);
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
}

TEST_F(SettingsKeyboardTest, EscapeAndCtrlWCloseTheWindow)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    };
    // W without Ctrl is there to show that the shortcut needs its modifier and that the letter
    // alone does not close the window.
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, true},
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, true},
        {"W alone", Qt::Key_W, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openActive();
        // The key is sent to a control and not to the window, so the test also shows that a
        // focused picker does not swallow it.
        parts().memory->setFocus(Qt::TabFocusReason);
        QTest::keyClick(parts().memory, c.key, c.modifiers);
        EXPECT_EQ(window->isVisible(), !c.closes);
    }
}

TEST_F(SettingsKeyboardTest, EscapeInTheOpenMicrophoneListClosesTheListFirstThenTheWindow)
{
    openActive();
    QComboBox* menu = parts().microphone->menu();
    menu->setFocus(Qt::TabFocusReason);
    // Alt+Down is the usual key for opening a combo box, so the list is opened here without the
    // mouse.
    QTest::keyClick(menu, Qt::Key_Down, Qt::AltModifier);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << "Alt+Down did not open the list";

    // The key goes to the widget with the focus, or to the pop-up itself if none is reported, so
    // that it arrives at the open list.
    QWidget* inList = QApplication::focusWidget() ? QApplication::focusWidget() : popup;
    QTest::keyClick(inList, Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list stayed open";
    EXPECT_TRUE(window->isVisible()) << "Escape in the list closed the whole window";

    // With the list closed, the same key has to reach the window. The focus is asked for again
    // because closing the list may have moved it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : menu, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "the second Escape left the window open";
}

TEST_F(SettingsKeyboardTest, OpenedFromAnotherWindowItIsPlacedOverItOnTheScreen)
{
    QWidget main;
    // The middle of this window is near y = 240. The settings are 620 high, so centred there they
    // would start near y = -70, which is what brings the limit at the screen's edge into play.
    main.setGeometry(100, 40, 600, 400);
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_EQ(QApplication::activeWindow(), &main);
    open();
    const QRect room = main.screen()->availableGeometry();
    // One pixel of difference is allowed, as the centre of a rectangle is rounded to whole
    // coordinates.
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - main.frameGeometry().center().x()), 1)
        << "centred over the main window";
    // Centred, it would stand out above the screen (the settings are taller): it is kept on it.
    EXPECT_EQ(window->frameGeometry().top(), room.top());

    // Opened again while nothing of ours is active (from the tray): it stays where it was.
    window->hide();
    // The other window is hidden and then moved by 50 and 20 pixels, so a settings window that
    // still followed it would end up in a different place.
    main.hide();
    QApplication::setActiveWindow(nullptr);
    const QPoint before = window->pos();
    main.move(150, 60);
    window->show();
    EXPECT_EQ(window->pos(), before);
}

TEST_F(SettingsKeyboardTest, ControlsAreNamedForAssistiveTechnologyInTheInterfaceLanguage)
{
    struct Named {
        QWidget* widget;
        QAccessible::Role role;
        // Points to the text in the language table that should be the control's name, so one list
        // serves both languages.
        QString Strings::SettingsPanel::*name;
    };
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        SCOPED_TRACE(language.rawValue().toStdString());
        settings.setLanguage(language);
        open();
        // Filled after open(), in each round anew, because the widgets of the previous window are
        // gone.
        const Named controls[] = {
            {parts().launchAtLogin, QAccessible::CheckBox, &Strings::SettingsPanel::launchAtLogin},
            {parts().pushToTalk, QAccessible::Grouping, &Strings::SettingsPanel::pushToTalk},
            {parts().hudTwoLines, QAccessible::CheckBox, &Strings::SettingsPanel::hudTwoLines},
            {parts().duckOtherAudio, QAccessible::CheckBox, &Strings::SettingsPanel::duckOtherAudio},
            {parts().engine, QAccessible::Grouping, &Strings::SettingsPanel::model},
            {parts().cleanup, QAccessible::CheckBox, &Strings::SettingsPanel::cleanupToggle},
            {parts().saveTranscripts, QAccessible::CheckBox, &Strings::SettingsPanel::saveTranscripts},
            {parts().memory, QAccessible::Grouping, &Strings::SettingsPanel::memory},
            {parts().language, QAccessible::Grouping, &Strings::SettingsPanel::language},
        };
        const Strings L = settings.strings();
        for (const Named& control : controls) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control.widget);
            ASSERT_NE(accessible, nullptr);
            // The segmented pickers are announced as groups and the switches as check boxes. The
            // role is what tells a screen reader how a custom-drawn control behaves.
            EXPECT_EQ(accessible->role(), control.role);
            EXPECT_EQ(accessible->text(QAccessible::Name), L.settings.*control.name);
        }
        // A menu box is read by its value and named by the label it has as buddy.
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(parts().microphone->menu());
        EXPECT_EQ(menu->role(), QAccessible::ComboBox);
        QStringList labels;
        // Collects whatever the menu reports as its labels. Exactly one is expected, carrying the
        // section's name in the current language.
        for (const auto& [label, relation] : menu->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        EXPECT_EQ(labels, QStringList{L.settings.microphone});
        // A switch reads its state.
        settings.setHudTwoLines(true);
        // The state is asked for again after each change, so a value that was read once and then
        // kept would be noticed.
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(parts().hudTwoLines)->state().checked);
        settings.setHudTwoLines(false);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(parts().hudTwoLines)->state().checked);
    }
}

// The wheel over the microphone menu: unless the user put the focus there, it goes to the page
// (which scrolls) and never switches the microphone.
TEST_F(SettingsKeyboardTest, TheWheelChangesTheMicrophoneOnlyWhileItsMenuHasTheFocus)
{
    hardware.sourceList = {
        {1, QStringLiteral("usb-yeti"), QStringLiteral("Blue Yeti"), 2, false},
        {2, QStringLiteral("pci-builtin"), QStringLiteral("Built-in Audio"), 2, false},
    };
    hardware.defaultSource = 2;
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        // Both values are cleared before each round, so the menu starts at entry 0, the system
        // default. One notch down then leads to entry 1, the Yeti.
        settings.setSelectedInputUID(std::nullopt);
        settings.setSelectedInputName(std::nullopt);
        openActive();
        QComboBox* menu = parts().microphone->menu();
        (focused ? static_cast<QWidget*>(menu) : parts().memory)->setFocus(Qt::TabFocusReason);
        // The rest of the round depends on where the focus is, so it is confirmed before the wheel
        // is turned.
        ASSERT_EQ(menu->hasFocus(), focused);
        const QPoint at = menu->rect().center();
        // An angle of -120 is one notch towards the user: Qt counts in eighths of a degree, so
        // this is 15 degrees.
        QWheelEvent wheel(at, menu->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(menu, &wheel);
        // An event left unaccepted is one the menu has declined, which is what leaves it to the
        // page.
        EXPECT_EQ(wheel.isAccepted(), focused);
        EXPECT_EQ(settings.selectedInputUID(),
                  focused ? std::optional<QString>(QStringLiteral("usb-yeti")) : std::optional<QString>());
        // WheelFocus contains the bits of StrongFocus and one more. If the masked result is just
        // StrongFocus, Tab and clicks can focus the menu but the wheel cannot.
        EXPECT_EQ(menu->focusPolicy() & Qt::WheelFocus, Qt::StrongFocus) << "the wheel would take the focus";
    }
    // The page takes what the menu leaves.
    openActive();
    QScrollBar* bar = parts().scroll->verticalScrollBar();
    // Starts at the top, so that any movement down shows as a value above zero.
    bar->setValue(0);
    QWheelEvent wheel(QPointF(10, 10), parts().scroll->viewport()->mapToGlobal(QPoint(10, 10)), {}, QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(parts().scroll->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

// The push-to-talk key on a Wayland session, where the desktop's global shortcuts (a fake
// here) may bind it in place of the X11 keys. The session kind comes from the environment,
// put back as it was after each test.
class SettingsDesktopKeyTest : public SettingsKeyboardTest {
protected:
    SettingsDesktopKeyTest() { GlobalShortcuts::setShared(&shortcuts); }
    ~SettingsDesktopKeyTest() override
    {
        // The window belongs to the base class and would otherwise be destroyed after this class's
        // shortcuts. It is closed here, while the shared shortcuts it may still use exist.
        window.reset();
        GlobalShortcuts::setShared(nullptr);
    }

    void useSession(SessionKind kind)
    {
        // Ends the previous session scope first, so the environment is back as it was before the
        // new scope changes it. Windows opened earlier keep existing, so a test calls open()
        // afterwards.
        session.reset();
        session.emplace(kind);
    }

    // What the push-to-talk section shows above its note, top to bottom: "(X11 keys)" for the
    // picker, else each line's or button's text.
    QStringList keyRows() const
    {
        // The order is the one in which the parts are asked here, and is not measured on the
        // screen. The warning comes last, so a comparison with the full list also proves that no
        // warning is there.
        QStringList rows;
        if (parts().pushToTalk->isVisibleTo(window.get()))
            rows << QStringLiteral("(X11 keys)");
        for (QLabel* label : {parts().keyOnlyInX11Apps, parts().desktopKey}) {
            if (label->isVisibleTo(window.get()))
                rows << label->text();
        }
        for (QPushButton* button : {parts().changeDesktopKey, parts().bindDesktopKey}) {
            if (button->isVisibleTo(window.get()))
                rows << button->text();
        }
        if (parts().desktopKeySettings->isVisibleTo(window.get()))
            rows << parts().desktopKeySettings->text();
        if (parts().keyWarning->isVisibleTo(window.get()))
            rows << parts().keyWarning->text();
        return rows;
    }

    test::FakeGlobalShortcuts shortcuts;
    // Optional because the scope takes its kind when it is made, and a test may replace it for
    // each case.
    std::optional<test::ScopedSessionKind> session;
};

using State = GlobalShortcuts::State;

TEST_F(SettingsDesktopKeyTest, TheSectionShowsTheDesktopsBindingOrTheX11KeysPerSession)
{
    const QString trigger = QStringLiteral("Ctrl+Alt+D");
    const QString picker = QStringLiteral("(X11 keys)");
    struct Case {
        const char* name;
        SessionKind session;
        State state;
        QString trigger;
        bool canConfigure;
        // A std::function and not a plain pointer, as these lambdas capture the picker's marker
        // and the trigger. It is called with the English and then the Russian strings.
        std::function<QStringList(const Strings::SettingsPanel&)> rows;
    };
    // On X11 the desktop's state is ignored. On Wayland a binding counts as one only with a
    // trigger text: bound with an empty text looks the same as unbound or connecting. Whether the
    // desktop has a dialog decides between a button and a line of text.
    const Case cases[] = {
        {"X11, whatever the shortcuts say", SessionKind::x11, State::bound, trigger, true,
         [&](const auto&) { return QStringList{picker}; }},
        {"X11", SessionKind::x11, State::unavailable, {}, false, [&](const auto&) { return QStringList{picker}; }},
        {"Wayland without global shortcuts", SessionKind::wayland, State::unavailable, {}, false,
         [&](const auto& S) { return QStringList{picker, S.keyOnlyInX11Apps}; }},
        {"bound, the desktop's dialog at hand", SessionKind::wayland, State::bound, trigger, true,
         [&](const auto& S) { return QStringList{S.desktopKeyBound(trigger), S.changeDesktopKey}; }},
        {"bound, no dialog", SessionKind::wayland, State::bound, trigger, false,
         [&](const auto& S) { return QStringList{S.desktopKeyBound(trigger), S.desktopKeySettings}; }},
        {"bound to nothing the desktop can name", SessionKind::wayland, State::bound, {}, true,
         [&](const auto& S) { return QStringList{S.desktopKeyUnbound, S.bindDesktopKey}; }},
        {"unbound", SessionKind::wayland, State::unbound, {}, true,
         [&](const auto& S) { return QStringList{S.desktopKeyUnbound, S.bindDesktopKey}; }},
        {"still asking the desktop", SessionKind::wayland, State::connecting, {}, false,
         [&](const auto& S) { return QStringList{S.desktopKeyUnbound, S.bindDesktopKey}; }},
        {"ended by the desktop", SessionKind::wayland, State::closed, {}, true,
         [&](const auto& S) { return QStringList{S.desktopKeyClosed, S.bindDesktopKey}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSession(c.session);
        shortcuts.setState(c.state);
        shortcuts.setTriggerDescription(c.trigger);
        shortcuts.setCanConfigure(c.canConfigure);
        settings.setLanguage(AppLanguage::en);
        settings.setPushToTalkKey(PushToTalkKey::fn);
        // The key is known to Settings but gone from the store, so any write the window made for
        // it would be visible in the check below.
        defaults.remove(QStringLiteral("pushToTalkKey"));
        open();
        EXPECT_EQ(keyRows(), c.rows(Strings::english().settings));
        settings.setLanguage(AppLanguage::ru);
        // The same window is read again after the change of language, so the rows have to be
        // translated in place.
        EXPECT_EQ(keyRows(), c.rows(Strings::russian().settings));
        // Hidden or not, the X11 key stays the one stored, and nothing is written for it.
        EXPECT_EQ(settings.pushToTalkKey(), PushToTalkKey::fn);
        EXPECT_FALSE(defaults.string(QStringLiteral("pushToTalkKey")).has_value());
        EXPECT_EQ(reloads, 0);
    }
}

TEST_F(SettingsDesktopKeyTest, AnUnusableX11KeyIsNotWarnedOfOnceTheDesktopBindsTheKey)
{
    useSession(SessionKind::wayland);
    taps.refused = {{PushToTalkKey(PushToTalkKey::fn).keyCode(), EventTap::Refusal::noSession}};
    open();
    // No desktop shortcuts are in play yet, so the X11 picker is on show and Fn can be clicked. It
    // is refused, which brings up the warning this test is about.
    click(parts().pushToTalk, 1);
    ASSERT_TRUE(parts().keyWarning->isVisibleTo(window.get())) << "no warning to hide";
    shortcuts.setState(State::connecting);
    // keyRows() would list the warning at the end, so two rows exactly mean that it disappeared
    // along with the picker.
    EXPECT_EQ(keyRows(), (QStringList{Strings::english().settings.desktopKeyUnbound,
                                      Strings::english().settings.bindDesktopKey}));
}

TEST_F(SettingsDesktopKeyTest, TheButtonsAskTheDesktopByMouseAndByKeyboard)
{
    struct Case {
        const char* name;
        State state;
        QPushButton* SettingsWindow::Parts::*button;
        std::optional<Qt::Key> key; // else a click
        int configures;
        int binds;
    };
    // The state decides which button is on show: bound gives the one for changing the key, unbound
    // and closed the one for setting it up. A press must reach the desktop once and must not
    // trigger the other request.
    const Case cases[] = {
        {"change, clicked", State::bound, &SettingsWindow::Parts::changeDesktopKey, std::nullopt, 1, 0},
        {"change, Space", State::bound, &SettingsWindow::Parts::changeDesktopKey, Qt::Key_Space, 1, 0},
        {"change, Return", State::bound, &SettingsWindow::Parts::changeDesktopKey, Qt::Key_Return, 1, 0},
        {"set up, clicked", State::unbound, &SettingsWindow::Parts::bindDesktopKey, std::nullopt, 0, 1},
        {"set up, Enter", State::closed, &SettingsWindow::Parts::bindDesktopKey, Qt::Key_Enter, 0, 1},
        {"set up, Space", State::unbound, &SettingsWindow::Parts::bindDesktopKey, Qt::Key_Space, 0, 1},
    };
    useSession(SessionKind::wayland);
    // Both values are needed for the change button: without a trigger text the section would offer
    // to set the key up, and without a dialog there would be text in place of the button.
    shortcuts.setTriggerDescription(QStringLiteral("Ctrl+Alt+D"));
    shortcuts.setCanConfigure(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shortcuts.setState(c.state);
        // The counters belong to the shared fake and go back to zero, so each case counts its own
        // presses.
        shortcuts.configureCalls = 0;
        shortcuts.bindCalls = 0;
        openActive();
        QPushButton* button = parts().*c.button;
        ASSERT_TRUE(button->isVisibleTo(window.get()));
        if (c.key) {
            // Reached from the control above it, as the keyboard alone reaches it.
            parts().launchAtLogin->setFocus(Qt::TabFocusReason);
            // One Tab is enough, because the X11 picker and the approval button between the two
            // are hidden and take no part in the order.
            QTest::keyClick(parts().launchAtLogin, Qt::Key_Tab);
            ASSERT_TRUE(button->hasFocus()) << "Tab does not reach the button";
            QTest::keyClick(button, *c.key);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        EXPECT_EQ(shortcuts.configureCalls, c.configures);
        EXPECT_EQ(shortcuts.bindCalls, c.binds);
        // The callback is about the X11 key, so asking the desktop for a binding must not call it.
        EXPECT_EQ(reloads, 0);
    }
}

TEST_F(SettingsDesktopKeyTest, TabSkipsTheHiddenX11KeysAndStopsAtTheDesktopsButton)
{
    struct Case {
        const char* name;
        State state;
        QString button; // the stop between the startup switch and the two-lines switch
    };
    // In each state there is one stop in this place. With no global shortcuts it is the X11 picker
    // itself, since the desktop's buttons are then hidden.
    const Case cases[] = {
        {"bound", State::bound, QStringLiteral("change")},
        {"unbound", State::unbound, QStringLiteral("set up")},
        {"no global shortcuts", State::unavailable, QStringLiteral("push to talk")},
    };
    useSession(SessionKind::wayland);
    shortcuts.setTriggerDescription(QStringLiteral("Ctrl+Alt+D"));
    shortcuts.setCanConfigure(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shortcuts.setState(c.state);
        openActive();
        parts().launchAtLogin->setFocus(Qt::TabFocusReason);
        QList<std::pair<QWidget*, QString>> known = names();
        // The two buttons are not in names(), so without these entries they would be listed under
        // their class name.
        known << std::pair<QWidget*, QString>{parts().changeDesktopKey, QStringLiteral("change")}
              << std::pair<QWidget*, QString>{parts().bindDesktopKey, QStringLiteral("set up")};
        const QStringList stops = tabStops(*window, known);
        ASSERT_GE(stops.size(), 3);
        // Three stops are enough to show what lies between the startup switch and the two-lines
        // switch; the rest of the order is covered by the tab test above.
        EXPECT_EQ(stops.mid(0, 3), (QStringList{QStringLiteral("launch at login"), c.button,
                                                QStringLiteral("two lines")}));
    }
}

TEST_F(SettingsDesktopKeyTest, TheSectionFollowsTheDesktopsChanges)
{
    const auto& S = Strings::english().settings;
    const QString picker = QStringLiteral("(X11 keys)");
    struct Step {
        const char* name;
        std::function<void(test::FakeGlobalShortcuts&)> change;
        QStringList rows;
    };
    // The steps build on one another in a single window. The trigger "Meta+Space" is set once and
    // stays with the fake while the state goes to closed and unavailable, so it is shown again as
    // soon as the state returns to bound.
    const Step steps[] = {
        {"asking", [](auto& s) { s.setState(State::connecting); }, {S.desktopKeyUnbound, S.bindDesktopKey}},
        {"bound",
         [](auto& s) {
             // The trigger is set before the state, so the section already has a key to name when
             // it becomes bound.
             s.setTriggerDescription(QStringLiteral("Ctrl+Alt+D"));
             s.setState(State::bound);
         },
         {S.desktopKeyBound(QStringLiteral("Ctrl+Alt+D")), S.changeDesktopKey}},
        {"rebound in the desktop's dialog", [](auto& s) { s.setTriggerDescription(QStringLiteral("Meta+Space")); },
         {S.desktopKeyBound(QStringLiteral("Meta+Space")), S.changeDesktopKey}},
        {"ended", [](auto& s) { s.setState(State::closed); }, {S.desktopKeyClosed, S.bindDesktopKey}},
        {"the service left for good", [](auto& s) { s.setState(State::unavailable); }, {picker, S.keyOnlyInX11Apps}},
        {"back, with the old binding", [](auto& s) { s.setState(State::bound); },
         {S.desktopKeyBound(QStringLiteral("Meta+Space")), S.changeDesktopKey}},
    };
    useSession(SessionKind::wayland);
    shortcuts.setCanConfigure(true);
    open();
    // The fake starts out as unavailable, so the section begins with the X11 picker, and the first
    // step is a real change.
    ASSERT_EQ(keyRows(), (QStringList{picker, S.keyOnlyInX11Apps}));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The window is not opened again after a change, so the new rows can come only from its
        // reacting to the shortcuts.
        step.change(shortcuts);
        EXPECT_EQ(keyRows(), step.rows);
    }
}

} // namespace
} // namespace zelk
