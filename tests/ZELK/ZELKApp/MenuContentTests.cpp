/*
 * Builds the tray menu on fakes for the system around it and checks its items, their order and
 * their state, and what happens when they are triggered. Most tests set up a condition, read the
 * menu through helpers that sync it first, and trigger an item by its text. Handlers and
 * notifications may queue their update, so settle has to run before the outcome is read. The fakes
 * are installed for the whole process before the menu is built and taken out again after each
 * test, and the About dialog follows the shared settings instead of the fixture's.
 */
#include "../UI/UiFixture.h"
#include "FakeAudioHardware.h"
#include "FakeEventTap.h"
#include "FakeGlobalShortcuts.h"
#include "ScopedSessionKind.h"
#include "FakeLanguageModel.h"
#include "FakeLoginItem.h"
#include "FakeModelDownloadStatus.h"
#include "FakeTextLayers.h"
#include "FakeWorkspace.h"
#include "Platform/Updater/Updater.h"
#include "ZELK/Formatting/FoundationModelFormatter.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/ZELKApp/AboutPanel.h"
#include "ZELK/ZELKApp/MenuContent.h"
#include "ZELK/ZELKApp/NoticeWindow.h"

#include <QApplication>
#include <QLabel>

namespace zelk {
namespace {

// Counts the checks and returns the prepared answer. The two preferences are fixed at off, and
// setting them changes nothing.
class FakeUpdater final : public Updater {
public:
    int checks = 0;
    // What each check comes to; by default a desktop tool takes it over.
    UpdateCheck answer{.handedOver = true, .packageManager = {}};
    UpdateCheck checkForUpdates() override
    {
        ++checks;
        return answer;
    }
    bool sendsSystemProfile() const override { return false; }
    void setSendsSystemProfile(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
};

// A separator is compared by this mark, so the expected lists show where the menu is divided.
const QString kSeparator = QStringLiteral("---");

// Owns the fakes and the menu built on them. The menu is made at the first use, so a test can
// arrange its settings and fakes before any item exists.
class MenuContentTest : public test::UiTest {
protected:
    MenuContentTest()
    {
        // Permissions read the shared settings for the key they probe.
        static InMemoryDefaults sharedDefaults;
        Defaults::setStandard(&sharedDefaults);
        EventTap::setFactory(taps.factory());
        Accessibility::setShared(&accessibility);
        Workspace::setShared(&workspace);
        LanguageModel::setSystemDefault(&languageModel);
    }
    // This body runs before the members are destroyed, so the process-wide pointers are cleared
    // while the fakes they point to still exist. The notices go first, with the fakes still in
    // place.
    ~MenuContentTest() override
    {
        closeNotices();
        EventTap::setFactory({});
        Accessibility::setShared(nullptr);
        Workspace::setShared(nullptr);
        LanguageModel::setSystemDefault(nullptr);
    }

    // Syncs at every call, so what is read through it, through texts() or through action()
    // reflects the current settings and fakes even if nothing sent a notification. A test of the
    // menu's own updates has to read it without this call.
    MenuContent& menu()
    {
        if (!m_menu) {
            MenuContent::Actions actions{
                .openWindow = [this] { ++windowsOpened; },
                .reloadHotkey = [this] { hotkeyReloads << settings.pushToTalkKey().rawValue(); },
                .quit = {},
                .addLeadingItems = {},
            };
            m_menu = std::make_unique<MenuContent>(settings, launch, updater, download, std::move(actions));
        }
        m_menu->sync();
        return *m_menu;
    }

    // The menu as it stands, without syncing it first.
    MenuContent& built() { return *m_menu; }

    // The menu's items in order: separators as "---", a submenu as its title.
    QStringList texts() { return textsOf(menu()); }
    // Reads the menu as it stands, without a sync, so it also serves for submenus and for checking
    // that the menu updated itself.
    static QStringList textsOf(const QMenu& menu)
    {
        QStringList out;
        for (const QAction* action : menu.actions())
            out << (action->isSeparator() ? kSeparator : action->text());
        return out;
    }

    // Syncs the menu and returns the first item with this text, looking one submenu deep; a
    // submenu's own title is compared before the items in it. If there is none, the test is marked
    // as failed and null comes back.
    QAction* action(const QString& text)
    {
        for (QAction* action : menu().actions()) {
            if (action->text() == text)
                return action;
            if (QMenu* sub = action->menu()) {
                for (QAction* inner : sub->actions()) {
                    if (inner->text() == text)
                        return inner;
                }
            }
        }
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }

    // Runs the queued re-sync of a handler.
    static void settle() { QCoreApplication::sendPostedEvents(); }

    // The texts of the notice windows on screen.
    static QStringList noticeTexts()
    {
        QStringList out;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // A closed notice can still exist until its deletion is carried out, so only visible
            // ones count.
            if (auto* notice = qobject_cast<NoticeWindow*>(widget); notice && notice->isVisible())
                out << notice->text();
        }
        return out;
    }
    static void closeNotices()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* notice = qobject_cast<NoticeWindow*>(widget))
                notice->close();
        }
        // Carries out deletions that were put off until control returns to the event loop, so that
        // no closed notice is left for the next row or test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    test::FakeEventTaps taps;
    test::FakeAccessibility accessibility;
    test::FakeWorkspace workspace;
    test::FakeAudioHardware hardware;
    // Declared after the hardware it installs, so it is destroyed first and the fake is never in
    // use after its end. The login item and the switch built on it below follow the same order.
    test::ScopedAudioHardware installedHardware{hardware};
    test::FakeLanguageModel languageModel;
    test::FakeLoginItem loginItem;
    LaunchAtLogin launch{loginItem, defaults};
    FakeUpdater updater;
    test::FakeModelDownloadStatus download;
    int windowsOpened = 0;
    QStringList hotkeyReloads;

private:
    // The last member, so it is destroyed before the settings, switch, updater and download that
    // it was built on.
    std::unique_ptr<MenuContent> m_menu;
};

TEST_F(MenuContentTest, withEverythingGrantedTheItemsStandInOrder)
{
    // With the system engine no model item appears before the update check.
    settings.setEngine(SpeechEngineChoice::apple);
    const QStringList expected{
        QStringLiteral("Open ZELK"),       kSeparator,
        QStringLiteral("Hold Right Alt to dictate"), kSeparator,
        QStringLiteral("Push-to-talk key"), QStringLiteral("Engine"),
        QStringLiteral("Clean up text"),    QStringLiteral("Smart cleanup (on-device AI)"),
        QStringLiteral("Sound"),            QStringLiteral("Duck other audio"),
        QStringLiteral("Launch at login"),  kSeparator,
        QStringLiteral("Check for Updates…"), QStringLiteral("Quit ZELK"),
    };
    EXPECT_EQ(texts(), expected);
    // The line only tells the user which key to hold; it cannot be chosen.
    EXPECT_FALSE(action(QStringLiteral("Hold Right Alt to dictate"))->isEnabled());
    EXPECT_EQ(action(QStringLiteral("Quit ZELK"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(MenuContentTest, theCleanUpItemsFollowTheSwitchAndTheModelsAvailability)
{
    settings.setEngine(SpeechEngineChoice::apple);
    settings.setSmartCleanup(true);
    const QString smart = QStringLiteral("Smart cleanup (on-device AI)");

    // With clean-up off the smart item goes away, although its own switch is on.
    settings.setCleanupEnabled(false);
    EXPECT_FALSE(texts().contains(smart));
    // Both conditions at once: a model that cannot run adds neither the item nor its reason while
    // clean-up is off, so Sound follows directly.
    languageModel.available = LanguageModelAvailability::deviceNotEligible;
    const QStringList withoutCleanUp = texts();
    EXPECT_FALSE(withoutCleanUp.contains(smart));
    EXPECT_EQ(withoutCleanUp.indexOf(QStringLiteral("Sound")), withoutCleanUp.indexOf(QStringLiteral("Clean up text")) + 1)
        << "a reason line is shown with clean-up off";

    settings.setCleanupEnabled(true);
    const QStringList items = texts();
    const qsizetype at = items.indexOf(smart);
    ASSERT_GE(at, 0);
    QAction* toggle = action(smart);
    // The user's choice stays visible although it has no effect now: the item is checked but
    // cannot be changed.
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked()) << "the stored value is shown while disabled";
    // The expected reason comes from the formatter itself, so the test does not depend on its
    // wording. There is one here because the model was just made unavailable.
    const QString reason = *FoundationModelFormatter::unavailableReason();
    EXPECT_EQ(items.value(at + 1), reason);
    EXPECT_FALSE(action(reason)->isEnabled());
    EXPECT_EQ(action(reason)->font(), Look::caption());

    languageModel.available = LanguageModelAvailability::available;
    EXPECT_TRUE(action(smart)->isEnabled());
    // The reason line has gone along with its cause, and the next item has moved up.
    EXPECT_EQ(texts().value(texts().indexOf(smart) + 1), QStringLiteral("Sound"));
}

TEST_F(MenuContentTest, theModelItemShowsTheDownloadForNemotronOnly)
{
    struct Case {
        const char* name;
        SpeechEngineChoice engine;
        bool downloading;
        double fraction;
        bool installed;
        QString text; // empty: no item
        bool enabled;
    };
    // The percentage is cut, not rounded: 0.999 gives 99%, so the menu never shows 100% while the
    // download is still running.
    const Case cases[] = {
        {"system engine", SpeechEngineChoice::apple, false, 0, false, {}, false},
        {"not downloaded", SpeechEngineChoice::nemotron, false, 0, false, QStringLiteral("Download Nemotron model… (716 MB)"), true},
        {"downloading", SpeechEngineChoice::nemotron, true, 0.42, false, QStringLiteral("Downloading model… 42%"), false},
        {"almost done", SpeechEngineChoice::nemotron, true, 0.999, false, QStringLiteral("Downloading model… 99%"), false},
        {"installed", SpeechEngineChoice::nemotron, false, 1, true, QStringLiteral("Nemotron model installed ✓"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The system engine has to be available, or choosing it in the first row would be refused.
        settings.setAppleAvailability(AppleEngineAvailability::supported);
        settings.setEngine(c.engine);
        download.set(c.downloading, c.fraction, std::nullopt);
        download.setInstalled(c.installed);
        const QStringList items = texts();
        // The model item is found by its place, directly before the update check. With the system
        // engine a separator stands there instead.
        const qsizetype updates = items.indexOf(QStringLiteral("Check for Updates…"));
        if (c.text.isEmpty()) {
            EXPECT_EQ(items.value(updates - 1), kSeparator);
            continue;
        }
        EXPECT_EQ(items.value(updates - 1), c.text);
        EXPECT_EQ(action(c.text)->isEnabled(), c.enabled);
    }
    download.set(false, 0, std::nullopt);
    download.setInstalled(false);
    // The rows above only read the item, so this one trigger accounts for the single start.
    action(QStringLiteral("Download Nemotron model… (716 MB)"))->trigger();
    EXPECT_EQ(download.starts, 1);
}

TEST_F(MenuContentTest, anOpenMenuFollowsTheDownloadsProgressInItsModelItem)
{
    settings.setAppleAvailability(AppleEngineAvailability::supported);
    settings.setEngine(SpeechEngineChoice::nemotron);
    download.set(true, 0.10, std::nullopt);
    // Synced once here. From now on the test reads through this reference alone, because another
    // call of menu() would sync and hide a missing update.
    MenuContent& shown = menu();
    // Keeps the items themselves and not their texts, so the comparison at the end notices an item
    // that was replaced by one with the same text.
    const QList<QAction*> before = shown.actions();
    const auto modelItem = [&]() -> QAction* {
        const QStringList items = textsOf(shown);
        // If the update check is not found the index is negative, and value() then returns null
        // instead of reading outside the list.
        return shown.actions().value(items.indexOf(QStringLiteral("Check for Updates…")) - 1);
    };
    QAction* item = modelItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Downloading model… 10%"));

    download.set(true, 0.25, std::nullopt);
    // Delivers the queued notification. The text has to change in the item fetched before.
    settle();
    EXPECT_EQ(item->text(), QStringLiteral("Downloading model… 25%"));
    download.set(false, 1, std::nullopt);
    download.setInstalled(true);
    settle();
    EXPECT_EQ(item->text(), QStringLiteral("Nemotron model installed ✓"));
    EXPECT_FALSE(item->isEnabled());
    // The progress changed one item: the others, and the submenus open in them, stay.
    EXPECT_EQ(shown.actions(), before);
    EXPECT_EQ(modelItem(), item);
}

TEST_F(MenuContentTest, missingPermissionsAndAPendingApprovalAddTheirItems)
{
    settings.setEngine(SpeechEngineChoice::apple);
    taps.permitted = false;
    hardware.authorization = MicrophoneAuthorization::denied;
    loginItem.currentStatus = LoginItemStatus::requiresApproval;
    // The switch was made before the fake's status changed, so it has to read the status again.
    launch.refresh();
    const QStringList items = texts();
    const qsizetype toggle = items.indexOf(QStringLiteral("Launch at login"));
    EXPECT_EQ(items.value(toggle + 1), QStringLiteral("Open Login Items"));
    const qsizetype updates = items.indexOf(QStringLiteral("Check for Updates…"));
    // The three entries directly before the update check. The system engine keeps the model item
    // out of this stretch.
    EXPECT_EQ(items.mid(updates - 3, 3), (QStringList{kSeparator, QStringLiteral("Grant Accessibility…"),
                                                      QStringLiteral("Grant Microphone…")}));

    action(QStringLiteral("Grant Accessibility…"))->trigger();
    EXPECT_EQ(workspace.settingsOpenedCount(), 1);
    action(QStringLiteral("Open Login Items"))->trigger();
    EXPECT_EQ(loginItem.settingsOpenedCount(), 1);

    // Permissions notify nothing: the menu reads them again when it is about to show.
    taps.permitted = true;
    hardware.authorization = MicrophoneAuthorization::authorized;
    emit menu().aboutToShow();
    EXPECT_FALSE(textsOf(menu()).contains(QStringLiteral("Grant Accessibility…")));
}

// Items that cannot do their job on this desktop answer in a notice; the ones that could,
// show none.
TEST_F(MenuContentTest, anItemThatCannotDoItsJobHereSaysWhy)
{
    enum class Item { updates, accessibility };
    struct Row {
        const char* name;
        Item item;
        std::function<void()> arrange;
        QString notice; // empty: none
    };
    // Each row changes as little as it needs, so its notice can be traced to one cause. The same
    // grant item covers accessibility that is off and a key that cannot be armed, and the notice
    // has to tell them apart.
    const Row rows[] = {
        {"an update tool takes the check", Item::updates, [] {}, {}},
        {"updates through apt", Item::updates,
         [this] { updater.answer = {.handedOver = false, .packageManager = QStringLiteral("apt")}; },
         QStringLiteral("ZELK is updated by your system's package manager, together with your other software. "
                        "Update your system with apt.")},
        {"no known package manager", Item::updates,
         [this] { updater.answer = {.handedOver = false, .packageManager = {}}; },
         QStringLiteral("ZELK is updated by your system's package manager, together with your other software.")},
        {"the desktop switches accessibility on", Item::accessibility,
         [this] { accessibility.enabled = false; }, {}},
        {"no accessibility service", Item::accessibility,
         [this] { accessibility.serviceRunning = false; },
         QStringLiteral("Accessibility stayed off: no accessibility service (AT-SPI) runs in this session. Install "
                        "the at-spi2-core package and log in again.")},
        {"the desktop keeps accessibility off", Item::accessibility,
         [this] {
             // Both are needed: accessibility has to be off for the request to be made, and the
             // fake then refuses to switch it on.
             accessibility.enabled = false;
             accessibility.refusesEnabling = true;
         },
         QStringLiteral("Accessibility stayed off: the desktop didn't switch it on. Turn on accessibility in your "
                        "desktop's settings, then try again.")},
        {"the key cannot be armed", Item::accessibility, [this] { taps.permitted = false; },
         QStringLiteral("Right Alt can't be used as the push-to-talk key in this session: there is no X11 session, "
                        "the keyboard has no such key, or another program holds it. Choose another key in Settings.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts back a state in which everything works, since the fakes keep what the row before
        // them changed.
        updater.answer = {.handedOver = true, .packageManager = {}};
        accessibility.enabled = true;
        accessibility.serviceRunning = true;
        accessibility.refusesEnabling = false;
        taps.permitted = true;
        row.arrange();

        if (row.item == Item::updates) {
            action(QStringLiteral("Check for Updates…"))->trigger();
        } else {
            QAction* grant = action(QStringLiteral("Grant Accessibility…"));
            // Every accessibility row takes something away, so the item has to be there before it
            // can be triggered.
            ASSERT_NE(grant, nullptr);
            grant->trigger();
        }
        settle();
        EXPECT_EQ(noticeTexts(), row.notice.isEmpty() ? QStringList() : QStringList{row.notice});
        // No notice is not enough here: accessibility must really be on and the item gone.
        if (row.item == Item::accessibility && row.notice.isEmpty()) {
            EXPECT_TRUE(accessibility.isEnabled());
            EXPECT_FALSE(texts().contains(QStringLiteral("Grant Accessibility…")));
        }
        closeNotices();
    }
}

// Where the desktop binds the key, the grant asks it to; the X11 keys' notice and the
// accessibility settings would not help.
TEST_F(MenuContentTest, whereTheDesktopBindsTheKeyTheGrantAsksItAndSaysSoWhenNoKeyCame)
{
    // Stays in force for the whole test, so that the menu turns to the desktop's shortcuts instead
    // of the X11 keys.
    const test::ScopedSessionKind wayland(SessionKind::wayland);
    struct Row {
        const char* name;
        GlobalShortcuts::State state;
        QStringList notices;
    };
    // While the desktop is still answering a key may yet come, so there is no notice. Once the
    // answer is that none is bound, the user is told where to set it.
    const Row rows[] = {
        {"the desktop is still answering", GlobalShortcuts::State::connecting, {}},
        {"the user declined", GlobalShortcuts::State::unbound,
         {QStringLiteral("ZELK asked your desktop for its push-to-talk shortcut, and no key is bound to it yet. Accept "
                         "the desktop's request, or set the key in your desktop's keyboard shortcut settings, where "
                         "ZELK has its entry.")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fake for each row, so its count of bind requests starts at zero.
        test::FakeGlobalShortcuts shortcuts;
        GlobalShortcuts::setShared(&shortcuts);
        shortcuts.setState(row.state);
        // The workspace is shared by the rows, so the count is compared with what it was before
        // this one.
        const int settingsOpened = workspace.settingsOpenedCount();

        QAction* grant = action(QStringLiteral("Grant Accessibility…"));
        ASSERT_NE(grant, nullptr);
        grant->trigger();
        settle();
        EXPECT_EQ(shortcuts.bindCalls, 1);
        EXPECT_EQ(noticeTexts(), row.notices);
        EXPECT_EQ(workspace.settingsOpenedCount(), settingsOpened) << "the accessibility settings were opened";
        closeNotices();
        // Taken out before the fake leaves its scope, so that the process-wide pointer does not
        // outlive it.
        GlobalShortcuts::setShared(nullptr);
    }
}

TEST_F(MenuContentTest, aRefusedEngineChoiceLeavesTheCheckMarkWhereItWas)
{
    // Without its framework the system engine is refused, but its item can still be triggered.
    settings.setAppleAvailability(AppleEngineAvailability::noFramework);
    settings.setEngine(SpeechEngineChoice::nemotron);
    QAction* apple = action(SpeechEngineChoice(SpeechEngineChoice::apple).displayName());
    apple->trigger();
    EXPECT_TRUE(apple->isChecked()) << "Qt moves the mark before the write is refused";
    // The queued sync puts the mark back to the engine that is stored. Without it the menu would
    // go on showing the refused one.
    settle();
    EXPECT_EQ(settings.engine(), SpeechEngineChoice::nemotron);
    EXPECT_FALSE(action(SpeechEngineChoice(SpeechEngineChoice::apple).displayName())->isChecked());
    EXPECT_TRUE(action(SpeechEngineChoice(SpeechEngineChoice::nemotron).displayName())->isChecked());
}

// One choice has to reach four places: the stored key, the tap, the hold line and the check marks.
TEST_F(MenuContentTest, choosingAKeyAssignsItRearmsTheTapAndRenamesTheHoldLine)
{
    action(QStringLiteral("Fn"))->trigger();
    settle();
    EXPECT_EQ(settings.pushToTalkKey(), PushToTalkKey::fn);
    // A single entry means one reload, and its value shows that the key was already stored by
    // then.
    EXPECT_EQ(hotkeyReloads, QStringList{QStringLiteral("fn")});
    EXPECT_TRUE(texts().contains(QStringLiteral("Hold Fn to dictate")));
    EXPECT_TRUE(action(QStringLiteral("Fn"))->isChecked());
    EXPECT_FALSE(action(QStringLiteral("Right Alt"))->isChecked());
}

// Where the desktop binds the key, the menu names what it bound and offers none of its own.
TEST_F(MenuContentTest, whereTheDesktopBindsTheKeyTheMenuNamesItsTriggerAndOffersNoKeys)
{
    using State = GlobalShortcuts::State;
    struct Case {
        const char* name;
        State state;
        QString trigger;
        std::optional<QString> holdLine; // none: no hold line at all
        bool keyMenu;
    };
    // Only a bound shortcut with a description gives a hold line. The last row still has a
    // description, but its session has ended, so the text must not be shown. Where there are no
    // desktop shortcuts at all, the key from the settings and its submenu return.
    const Case cases[] = {
        {"no desktop shortcuts", State::unavailable, {}, QStringLiteral("Hold Right Alt to dictate"), true},
        {"bound", State::bound, QStringLiteral("Ctrl+Alt+D"), QStringLiteral("Hold Ctrl+Alt+D to dictate"), false},
        {"bound without a trigger", State::bound, {}, std::nullopt, false},
        {"asking", State::connecting, {}, std::nullopt, false},
        {"declined", State::unbound, {}, std::nullopt, false},
        {"ended", State::closed, QStringLiteral("Ctrl+Alt+D"), std::nullopt, false},
    };
    const test::ScopedSessionKind wayland(SessionKind::wayland);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeGlobalShortcuts shortcuts;
        GlobalShortcuts::setShared(&shortcuts);
        shortcuts.setState(c.state);
        shortcuts.setTriggerDescription(c.trigger);
        // Read while the fake is installed. It is taken out before the checks, which need only the
        // copied texts.
        const QStringList items = texts();
        GlobalShortcuts::setShared(nullptr);

        // Picks out the hold lines by the part of the text they share, so a second one or one with
        // another key would show up too.
        const QStringList holdLines = items.filter(QStringLiteral("to dictate"));
        EXPECT_EQ(holdLines, c.holdLine ? QStringList{*c.holdLine} : QStringList{});
        EXPECT_EQ(items.contains(QStringLiteral("Push-to-talk key")), c.keyMenu);
        // No separator is left doubled where the hold line went.
        EXPECT_FALSE(items.join(u'|').contains(kSeparator + u'|' + kSeparator)) << items.join(u'|').toStdString();
    }
}

TEST_F(MenuContentTest, theHoldLineFollowsTheDesktopsBinding)
{
    const test::ScopedSessionKind wayland(SessionKind::wayland);
    test::FakeGlobalShortcuts shortcuts;
    GlobalShortcuts::setShared(&shortcuts);
    shortcuts.setState(GlobalShortcuts::State::connecting);
    // Builds the menu while no key is bound and after the shortcuts were installed. The later
    // reads use built(), which does not sync, so they pass only if the menu reacts to the
    // notifications.
    menu();
    shortcuts.setTriggerDescription(QStringLiteral("F9"));
    shortcuts.setState(GlobalShortcuts::State::bound);
    settle();
    EXPECT_TRUE(textsOf(built()).contains(QStringLiteral("Hold F9 to dictate")));
    // The state stays bound here: a new description alone has to be enough to rename the line.
    shortcuts.setTriggerDescription(QStringLiteral("Ctrl+Alt+D"));
    settle();
    EXPECT_TRUE(textsOf(built()).contains(QStringLiteral("Hold Ctrl+Alt+D to dictate")));
    GlobalShortcuts::setShared(nullptr);
}

TEST_F(MenuContentTest, switchesWriteTheirPreferenceAndTheLanguageRelabels)
{
    // Sound is on by default and starting at login is off, so one trigger takes each to its
    // opposite. Both the stored value and the check mark are looked at, as they could drift apart.
    action(QStringLiteral("Sound"))->trigger();
    settle();
    EXPECT_FALSE(settings.soundEnabled());
    EXPECT_FALSE(action(QStringLiteral("Sound"))->isChecked());
    action(QStringLiteral("Launch at login"))->trigger();
    settle();
    EXPECT_TRUE(launch.isEnabled());
    EXPECT_TRUE(action(QStringLiteral("Launch at login"))->isChecked());
    action(QStringLiteral("Check for Updates…"))->trigger();
    EXPECT_EQ(updater.checks, 1);
    action(QStringLiteral("Open ZELK"))->trigger();
    EXPECT_EQ(windowsOpened, 1);

    // The labels change in the menu that already exists; it is not built again for the new
    // language.
    settings.setLanguage(AppLanguage::ru);
    settle();
    EXPECT_EQ(textsOf(menu()).value(0), QStringLiteral("Открыть ZELK"));
}

TEST_F(MenuContentTest, screenshotsOfTheMenuAndTheAboutDialog)
{
    settings.setEngine(SpeechEngineChoice::nemotron);
    // A running download and a denied microphone add their items, so the picture shows the menu at
    // its fuller length.
    download.set(true, 0.42, std::nullopt);
    hardware.authorization = MicrophoneAuthorization::denied;
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        // The menu reads the fixture's settings and the About dialog the shared ones, so both have
        // to change for the pictures to match.
        settings.setLanguage(language);
        Settings::shared().setLanguage(language);
        MenuContent& shown = menu();
        // The menu is not popped up, so it has to be given its size before the picture is taken.
        shown.adjustSize();
        test::saveScreenshot(shown, QStringLiteral("menu-") + language.rawValue());

        AboutPanel& about = AboutPanel::show();
        EXPECT_EQ(about.windowTitle(), Settings::shared().strings().menu.aboutApp);
        QStringList labels;
        for (const QLabel* label : about.findChildren<QLabel*>())
            labels << label->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("ZELK")));
        EXPECT_TRUE(labels.contains(QStringLiteral(ZELK_VERSION)));
        test::saveScreenshot(about, QStringLiteral("about-") + language.rawValue());
        // Compares addresses: while the dialog is open, another call has to return that same one.
        EXPECT_EQ(&AboutPanel::show(), &about) << "a second call made a second dialog";
        about.close();
    }
    // The shared settings last beyond this test, and the next one expects English.
    Settings::shared().setLanguage(AppLanguage::en);
}

// Losing the engine that is in use moves the choice to the system engine, so the model item goes
// as well. Nemotron stays in the submenu, greyed, with its reason on the line below it.
TEST_F(MenuContentTest, aNemotronThatCannotRunIsGreyedWithItsReasonAndOffersNoDownload)
{
    settings.setEngine(SpeechEngineChoice::nemotron);
    ASSERT_TRUE(texts().contains(QStringLiteral("Download Nemotron model… (716 MB)")));
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        settings.setLanguage(language);
        settings.setNemotronAvailability(NemotronAvailability::libraryCannotRunModel);
        settle();
        // Taken after the language was set, so the expected texts belong to this round.
        const Strings L = settings.strings();
        EXPECT_EQ(settings.engine(), SpeechEngineChoice::apple);
        // Asks for the text the model item would have in this state, so the check holds in both
        // languages.
        EXPECT_FALSE(texts().contains(MenuContent::modelStatus(download, L)));
        QMenu* engines = action(L.menu.engine)->menu();
        ASSERT_NE(engines, nullptr);
        const QStringList items = textsOf(*engines);
        const QString nemotron = SpeechEngineChoice(SpeechEngineChoice::nemotron).displayName();
        ASSERT_EQ(items, (QStringList{SpeechEngineChoice(SpeechEngineChoice::apple).displayName(), nemotron,
                                      L.menu.nemotronStandInLibrary}));
        // The tooltip has its own text from the settings' strings, while the line below uses the
        // menu's.
        EXPECT_EQ(engines->actions().at(1)->toolTip(), L.settings.nemotronStandInLibrary);
        EXPECT_FALSE(engines->actions().at(1)->isEnabled());
        EXPECT_FALSE(engines->actions().at(2)->isEnabled());
        engines->adjustSize();
        test::saveScreenshot(*engines, QStringLiteral("menu-engine-nemotron-unavailable-") + language.rawValue());
        // Readies the next round, availability first: the choice does not stay on Nemotron while
        // it is unavailable.
        settings.setNemotronAvailability(NemotronAvailability::available);
        settings.setEngine(SpeechEngineChoice::nemotron);
    }
}

TEST_F(MenuContentTest, theCreditsAreTheDeveloperLineAloneWithoutContactSettings)
{
    Settings::shared().setLanguage(AppLanguage::en);
    // The credits are HTML, so the name is expected in its escaped form. Comparing the whole text
    // shows that nothing comes before or after it.
    EXPECT_EQ(AboutPanel::credits(), Settings::shared().strings().menu.developerName.toHtmlEscaped());
}

} // namespace
} // namespace zelk
