/*
 * Tests the main window over fakes of dictation and model download, and first the two adapters
 * that connect such a window to the real kinds of object. Most tests open a window, change a fake
 * or the settings, or click, and then read the window's own widgets. Texts and the banner's form
 * are expected to change at once, while anything that depends on layout is read after settling.
 * The last tests walk the Tab order and the accessibility tree, where the order of the controls
 * and their names are part of what the window promises.
 */
#include "FakeDictationControl.h"
#include "FakeModelDownloadStatus.h"
#include "../SectionTestFixture.h"
#include "TextPrinters.h"
#include "ZELK/UI/Library/DictationControl.h"
#include "ZELK/UI/Library/DictionaryPanel.h"
#include "ZELK/UI/Library/DownloadBanner.h"
#include "ZELK/UI/Kit/LinearProgress.h"
#include "ZELK/UI/Library/MainWindow.h"
#include "ZELK/UI/Library/ModelDownloadStatus.h"
#include "ZELK/UI/Library/SectionSidebar.h"
#include "ZELK/UI/Library/DictionaryRow.h"
#include "ZELK/UI/Library/LazyRowList.h"
#include "ZELK/UI/Kit/MiniSwitch.h"
#include "ZELK/UI/Library/TranscriptionList.h"
#include "ZELK/UI/Library/TranscriptionRow.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

namespace zelk {
namespace {

using Section = MainWindow::Section;

// The observable surfaces of the dictation controller and the model download, as the
// adapters expect them.
class ControllerSurface final : public QObject {
    Q_OBJECT

public:
    DictationState state() const { return current; }
    void startButtonRecording() { calls << QStringLiteral("start"); }
    void stopButtonRecording() { calls << QStringLiteral("stop"); }

    // Set directly by the test, which then emits stateChanged itself; changing the value announces
    // nothing.
    DictationState current;
    QStringList calls;

signals:
    void stateChanged();
};

// Announces each property with a signal of its own, which the adapter has to merge into one. Both
// QObject classes here are declared in a source file, so the moc output must be included at its
// end for their signals to link.
class DownloadSurface final : public QObject {
    Q_OBJECT

public:
    bool isDownloading() const { return downloading; }
    double fraction() const { return share; }
    const std::optional<QString>& failure() const { return failed; }
    bool isInstalled() const { return installed; }
    // Only counts the calls, which is enough to tell that one call on the adapter arrives once.
    void start() { ++starts; }

    bool downloading = false;
    double share = 0;
    std::optional<QString> failed;
    bool installed = false;
    int starts = 0;

signals:
    void isDownloadingChanged();
    void fractionChanged();
    void failureChanged();
    void isInstalledChanged();
};

TEST(MainWindowAdapters, ForwardEveryReadCallAndChange)
{
    ControllerSurface controller;
    // The adapter is made before the state changes, so it must read through to the object it wraps
    // and not keep the value it first saw.
    DictationControlOf<ControllerSurface> control(controller);
    QSignalSpy stateChanges(&control, &DictationControl::stateChanged);
    controller.current = DictationState::listening;
    emit controller.stateChanged();
    EXPECT_EQ(stateChanges.count(), 1);
    EXPECT_EQ(control.state(), DictationState(DictationState::listening));
    // Stop is called before start, so an adapter that mixed the two up would show as a reversed
    // list.
    control.stopButtonRecording();
    control.startButtonRecording();
    EXPECT_EQ(controller.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("start")}));

    DownloadSurface download;
    ModelDownloadStatusOf<DownloadSurface> status(download);
    QSignalSpy changes(&status, &ModelDownloadStatus::changed);
    download.downloading = true;
    download.share = 0.25;
    download.failed = QStringLiteral("gone");
    emit download.isDownloadingChanged();
    emit download.fractionChanged();
    emit download.failureChanged();
    download.installed = true;
    emit download.isInstalledChanged();
    // Four different signals were emitted, and each must come out as exactly one changed: a
    // missing connection gives fewer, a doubled one more.
    EXPECT_EQ(changes.count(), 4);
    EXPECT_TRUE(status.isDownloading());
    EXPECT_EQ(status.fraction(), 0.25);
    EXPECT_EQ(status.failure(), QStringLiteral("gone"));
    EXPECT_TRUE(status.isInstalled());
    status.start();
    EXPECT_EQ(download.starts, 1);
}

// Opens windows over fakes and counts how often the settings were asked for. The members outlast
// the window that a test keeps in a local variable.
class MainWindowTest : public test::SectionTest {
protected:
    test::FakeDictationControl controller;
    test::FakeModelDownloadStatus download;
    QTemporaryDir folder;
    std::unique_ptr<DictionaryStore> store;
    int settingsOpened = 0;

    std::unique_ptr<MainWindow> open()
    {
        MainWindow::Services services{
            controller, download, settings,
            [this]() -> DictionaryStore& {
                // The store is made when the window first asks for it. A test that has put its own
                // store in place beforehand gets that one instead.
                if (!store)
                    store = std::make_unique<DictionaryStore>(folder.path());
                return *store;
            },
            [this] { ++settingsOpened; }, [](const QString&) {}};
        auto window = std::make_unique<MainWindow>(std::move(services));
        window->resize(860, 620);
        window->show();
        settle();
        return window;
    }

    static void click(SectionSidebar& sidebar, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Clicks the middle of the row's rectangle, which is in the sidebar's own coordinates, and
        // then settles so that the new section is in place when the call returns.
        QTest::mouseClick(&sidebar, Qt::LeftButton, modifiers, sidebar.rowRect(row).center());
        settle();
    }
};

TEST_F(MainWindowTest, SectionsHaveTheirRawValuesTitlesAndSymbols)
{
    EXPECT_EQ(MainWindow::allSections(), (QList<Section>{Section::transcriptions, Section::dictionary}));
    EXPECT_EQ(MainWindow::sectionFromRawValue(u"transcriptions"), Section::transcriptions);
    EXPECT_EQ(MainWindow::sectionFromRawValue(u"dictionary"), Section::dictionary);
    // Raw values must match exactly: another case, a blank at the end or an empty string gives no
    // section rather than a default one.
    for (const char* other : {"", "Dictionary", "history", "dictionary "})
        EXPECT_EQ(MainWindow::sectionFromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
    EXPECT_EQ(MainWindow::title(Section::dictionary, Strings::russian()), QStringLiteral("Словарь"));
    EXPECT_EQ(MainWindow::symbol(Section::transcriptions), QStringLiteral("waveform"));
    EXPECT_EQ(MainWindow::symbol(Section::dictionary), QStringLiteral("character.book.closed"));
}

TEST_F(MainWindowTest, RecordButtonFollowsTheStateAndActsOnTheStateAtThePress)
{
    auto window = open();
    struct Case {
        DictationState state;
        const char* label;
        int starts;
        int stops;
    };
    // An error counts as rest, so the button offers a new recording. Starting and finishing count
    // as running, so there it offers a stop even though nothing is being heard.
    const std::vector<Case> cases = {
        {DictationState::idle, "Record", 1, 0},
        {DictationState::makeError(QStringLiteral("Dictation failed. Try again.")), "Record", 1, 0},
        {DictationState::starting, "Stop", 0, 1},
        {DictationState::listening, "Stop", 0, 1},
        {DictationState::finishing, "Stop", 0, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from rest, so its label cannot be left over from the case before.
        controller.setState(DictationState::idle);
        controller.setState(c.state);
        // Reset after the state is set and right before the press, so the counts belong to this
        // press alone.
        controller.starts = controller.stops = 0;
        EXPECT_EQ(window->recordButton()->text(), QString::fromLatin1(c.label)) << int(c.state.value());
        window->recordButton()->click();
        EXPECT_EQ(controller.starts, c.starts) << int(c.state.value());
        EXPECT_EQ(controller.stops, c.stops) << int(c.state.value());
    }

    // The button still reads Record, but the dictation began meanwhile: the press stops it.
    controller.setState(DictationState::idle);
    // Changes the state without the signal, so the label stays behind. The press must ask for the
    // state when it happens; a decision taken from the label would call start.
    controller.setStateUnannounced(DictationState::listening);
    controller.starts = controller.stops = 0;
    ASSERT_EQ(window->recordButton()->text(), QStringLiteral("Record"));
    window->recordButton()->click();
    EXPECT_EQ(controller.stops, 1);
    EXPECT_EQ(controller.starts, 0);
}

TEST_F(MainWindowTest, ExactlyOneSectionIsSelectedAndASwitchBuildsTheViewAfresh)
{
    // Forty dictations make the list longer than the window, without which there would be no
    // scroll position to lose.
    for (int i = 0; i < 40; ++i)
        RunLog::record(DictationRun(QDateTime::currentDateTimeUtc(), QStringLiteral("Apple (streaming)"), 1, 0.5,
                                    QStringLiteral("Record %1 of the history with enough words to wrap").arg(i),
                                    std::nullopt),
                       true);
    auto window = open();
    SectionSidebar& sidebar = window->sidebar();
    ASSERT_EQ(sidebar.selected(), 0);
    auto* history = qobject_cast<TranscriptionList*>(window->sectionView());
    ASSERT_NE(history, nullptr);
    // Every recorded text contains "Record", so the filter leaves all the rows and the list can
    // still be scrolled.
    history->searchField()->setText(QStringLiteral("Record"));
    history->list().verticalScrollBar()->setValue(300);
    settle();
    // setValue is limited to the scroll bar's range, so this makes sure that the list really moved
    // before its later return to 0 is taken as a sign of a new view.
    ASSERT_GT(history->list().verticalScrollBar()->value(), 0);

    // A modified click on the selected row never leaves the sidebar without a selection.
    click(sidebar, 0, Qt::ControlModifier);
    EXPECT_EQ(sidebar.selected(), 0);
    EXPECT_EQ(window->section(), Section::transcriptions);
    // The pointer must be the same: choosing the current section again keeps its view, together
    // with the query and the scroll position.
    EXPECT_EQ(window->sectionView(), history) << "the same section was built again";

    click(sidebar, 1, Qt::ControlModifier);
    EXPECT_EQ(sidebar.selected(), 1);
    EXPECT_EQ(window->section(), Section::dictionary);
    ASSERT_NE(qobject_cast<DictionaryPanel*>(window->sectionView()), nullptr);
    // Leaves a query behind, to be missing when the dictionary is opened for the second time.
    qobject_cast<DictionaryPanel*>(window->sectionView())->searchField()->setText(QStringLiteral("x"));

    click(sidebar, 0);
    auto* again = qobject_cast<TranscriptionList*>(window->sectionView());
    ASSERT_NE(again, nullptr);
    // The new list is recognised by its empty search and its position at the top. Its address
    // would prove nothing, as a new view may be given the memory of the old one.
    EXPECT_TRUE(again->searchField()->text().isEmpty());
    EXPECT_EQ(again->list().verticalScrollBar()->value(), 0);
    EXPECT_EQ(again->listedIds().size(), 40);

    click(sidebar, 1);
    EXPECT_TRUE(qobject_cast<DictionaryPanel*>(window->sectionView())->searchField()->text().isEmpty());
}

TEST_F(MainWindowTest, BannerShowsProgressInWholePercentCutTowardZero)
{
    auto window = open();
    DownloadBanner& banner = window->banner();
    struct Case {
        double fraction;
        int percent;
    };
    // 0.999 gives 99, so 100 percent appears only when the share has reached 1. The bar itself
    // gets the uncut share.
    for (const Case c : {Case{0, 0}, Case{0.5, 50}, Case{0.999, 99}, Case{1, 100}}) {
        download.set(true, c.fraction, std::nullopt);
        EXPECT_EQ(banner.form(), DownloadBanner::Form::progress);
        EXPECT_EQ(banner.text(), Strings::english().errors.modelDownloading(c.percent)) << c.fraction;
        EXPECT_EQ(banner.progress().value(), c.fraction);
    }
}

TEST_F(MainWindowTest, BannerPrefersProgressToAFailureAndTakesNoRoomWhenIdle)
{
    auto window = open();
    DownloadBanner& banner = window->banner();
    QWidget* view = window->sectionView();
    // The top edge of the section in the window's coordinates, taken while the banner is hidden,
    // is the measure for the two later positions.
    const int topWithoutBanner = view->mapTo(window.get(), QPoint()).y();
    EXPECT_FALSE(banner.isVisible());

    download.set(true, 0.25, QStringLiteral("connection lost"));
    settle();
    EXPECT_EQ(banner.form(), DownloadBanner::Form::progress);
    EXPECT_TRUE(banner.isVisible());
    // The section moves down by exactly the banner's height, so no extra spacing may come with the
    // banner.
    EXPECT_EQ(view->mapTo(window.get(), QPoint()).y(), topWithoutBanner + banner.height());

    // The same failure was there all along, and ending the download is enough to bring it out. No
    // settling is needed for the form and the text, only for the layout.
    download.set(false, 0.25, QStringLiteral("connection lost"));
    EXPECT_EQ(banner.form(), DownloadBanner::Form::failure);
    EXPECT_EQ(banner.text(), QStringLiteral("connection lost"));

    download.set(false, 0, std::nullopt);
    settle();
    EXPECT_EQ(banner.form(), DownloadBanner::Form::none);
    EXPECT_FALSE(banner.isVisible());
    // The section returns to where it was, so a hidden banner leaves no gap.
    EXPECT_EQ(view->mapTo(window.get(), QPoint()).y(), topWithoutBanner);
}

TEST_F(MainWindowTest, SettingsButtonOpensTheSettings)
{
    auto window = open();
    // Pressed twice to show that the window passes on each press and does not stop after the
    // first.
    window->settingsButton()->click();
    window->settingsButton()->click();
    EXPECT_EQ(settingsOpened, 2);
}

TEST_F(MainWindowTest, EveryTextFollowsALanguageSwitchAtOnce)
{
    auto window = open();
    // A running download and dictation bring out the banner and the Stop label, so these texts are
    // covered by the switch too.
    download.set(true, 0.42, std::nullopt);
    controller.setState(DictationState::listening);
    settings.setLanguage(AppLanguage::ru);
    const Strings& ru = Strings::russian();
    EXPECT_EQ(window->sidebar().header(), ru.sidebar.library);
    EXPECT_EQ(window->sidebar().rows().at(0).title, ru.tabs.transcriptions);
    EXPECT_EQ(window->sidebar().rows().at(1).title, ru.tabs.dictionary);
    EXPECT_EQ(window->recordButton()->text(), ru.transport.stop);
    EXPECT_EQ(window->settingsButton()->text(), ru.menu.settings);
    EXPECT_EQ(window->banner().text(), ru.errors.modelDownloading(42));
    EXPECT_EQ(qobject_cast<TranscriptionList*>(window->sectionView())->searchField()->placeholderText(),
              ru.transcriptions.searchPlaceholder);
}

TEST_F(MainWindowTest, WindowAndSidebarKeepTheirBounds)
{
    auto window = open();
    EXPECT_EQ(window->minimumSize(), QSize(820, 560));
    auto* split = window->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // One width below the allowed range of 180 to 260, one within it and one above. The two sizes
    // add up to the window's 860, and the splitter has to hold the sidebar within its limits.
    for (const int wanted : {20, 200, 600}) {
        split->setSizes({wanted, 860 - wanted});
        settle();
        EXPECT_GE(window->sidebar().width(), 180) << wanted;
        EXPECT_LE(window->sidebar().width(), 260) << wanted;
    }
}

// What the focus is on, in the words of the window: the sidebar, the toolbar's buttons, a
// section's controls by their object names, and a row's control with the row's text.
QString describeFocus(MainWindow& window)
{
    // Turns the focused widget into a short name, from the particular to the general: the window's
    // own widgets, the list, then the controls inside a row.
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("(none)");
    if (focus == &window.sidebar())
        return QStringLiteral("sidebar");
    if (focus == window.recordButton())
        return QStringLiteral("record");
    if (focus == window.settingsButton())
        return QStringLiteral("settings");
    if (qobject_cast<LazyRowList*>(focus))
        return QStringLiteral("list");
    // A control in a row is recognised by its direct parent, so this finds it only while it is not
    // wrapped in another widget.
    if (auto* row = qobject_cast<TranscriptionRow*>(focus->parentWidget()))
        return focus->objectName() + QLatin1Char(' ') + row->run().text;
    if (auto* row = qobject_cast<DictionaryRow*>(focus->parentWidget())) {
        // The switch is recognised by its type; other controls of a row go by their object names.
        const QString kind = qobject_cast<MiniSwitch*>(focus) ? QStringLiteral("switch") : focus->objectName();
        return kind + QLatin1Char(' ') + row->entry().write;
    }
    // A widget without a name is given by its class, so an unexpected stop can be recognised in
    // the output of a failed test.
    return focus->objectName().isEmpty() ? QString::fromUtf8(focus->metaObject()->className()) : focus->objectName();
}

// The stops of Tab from the sidebar on, once round.
QStringList tabRound(MainWindow& window)
{
    window.sidebar().setFocus(Qt::TabFocusReason);
    QStringList stops;
    // Goes on until the focus is back on the sidebar, which is not listed a second time. The limit
    // of 30 ends the walk if the order never leads back, and the comparison then fails instead of
    // the test hanging.
    for (int i = 0; i < 30; ++i) {
        stops << describeFocus(window);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == &window.sidebar())
            break;
    }
    return stops;
}

void recordDictation(const char* text)
{
    // Stamped with the present time, so of several calls the last one is the newest and comes
    // first in the list.
    RunLog::record(DictationRun(QDateTime::currentDateTimeUtc(), QStringLiteral("Apple (streaming)"), 1, 0.5,
                                QString::fromUtf8(text), std::nullopt),
                   true);
}

TEST_F(MainWindowTest, TabGoesSidebarToolbarSearchListRowsFooter)
{
    recordDictation("first");
    recordDictation("second");
    auto window = open();
    // Without an active window no widget would have the focus, and Tab would have nowhere to
    // start.
    QApplication::setActiveWindow(window.get());
    // Newest first; the rows are built after the footer, yet come before it.
    EXPECT_EQ(tabRound(*window),
              (QStringList{QStringLiteral("sidebar"), QStringLiteral("record"), QStringLiteral("settings"),
                           QStringLiteral("search"), QStringLiteral("list"), QStringLiteral("copy second"),
                           QStringLiteral("copy first"), QStringLiteral("deleteAll")}));

    // A dictation that comes later puts its row at the top, and in Tab order too.
    recordDictation("third");
    // The new row has to be built before the second walk, which must find it ahead of the rows
    // that are older as widgets.
    settle();
    EXPECT_EQ(tabRound(*window),
              (QStringList{QStringLiteral("sidebar"), QStringLiteral("record"), QStringLiteral("settings"),
                           QStringLiteral("search"), QStringLiteral("list"), QStringLiteral("copy third"),
                           QStringLiteral("copy second"), QStringLiteral("copy first"),
                           QStringLiteral("deleteAll")}));

    // The dictionary: the add button beside the search field comes before the list.
    store = std::make_unique<DictionaryStore>(folder.path());
    // The entries go in before the dictionary section is opened. As the store is already set, the
    // window's callback hands out this filled one and makes no other.
    ASSERT_FALSE(
        store->add(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("Anthropic"), QString(), true)));
    ASSERT_FALSE(store->add(
        DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("Claude"), QStringLiteral("clod"), true)));
    click(window->sidebar(), 1);
    EXPECT_EQ(tabRound(*window),
              (QStringList{QStringLiteral("sidebar"), QStringLiteral("record"), QStringLiteral("settings"),
                           QStringLiteral("search"), QStringLiteral("add"), QStringLiteral("list"),
                           QStringLiteral("switch Anthropic"), QStringLiteral("switch Claude"),
                           QStringLiteral("reveal")}));
}

TEST_F(MainWindowTest, TheSidebarIsANamedListAndTheRegionsAreNamed)
{
    auto window = open();
    // Runs in both languages within one window, so the names given to assistive tools must follow
    // a switch and not stay as they were when the window was built.
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::ru)}) {
        SCOPED_TRACE(language.rawValue().toStdString());
        settings.setLanguage(language);
        // Taken after the switch, so the expected names are in the language now in use.
        const Strings L = settings.strings();
        for (const int row : {0, 1}) {
            click(window->sidebar(), row);
            const QString section = row == 0 ? L.tabs.transcriptions : L.tabs.dictionary;
            QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&window->sidebar());
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->role(), QAccessible::List);
            EXPECT_EQ(list->text(QAccessible::Name), L.sidebar.library);
            ASSERT_EQ(list->childCount(), 2);
            // Exactly the clicked item may report itself as selected, so the other one is checked
            // as well.
            for (int i = 0; i < 2; ++i) {
                QAccessibleInterface* item = list->child(i);
                EXPECT_EQ(item->role(), QAccessible::ListItem);
                EXPECT_EQ(item->text(QAccessible::Name), i == 0 ? L.tabs.transcriptions : L.tabs.dictionary);
                EXPECT_EQ(bool(item->state().selected), i == row);
            }
            QWidget* toolbar = window->recordButton()->parentWidget();
            // The toolbar is named after the open section, so its name has to change with the
            // click on a row.
            EXPECT_EQ(QAccessible::queryAccessibleInterface(toolbar)->text(QAccessible::Name), section);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(window->sectionView())->text(QAccessible::Name), section);
        }
    }
    // Pressing an item is a click on its row.
    click(window->sidebar(), 0);
    // The first section is opened beforehand, so that pressing the second item has a visible
    // effect. The press goes through the accessibility interface, the way a screen reader would
    // trigger it, with no mouse event sent by the test.
    QAccessible::queryAccessibleInterface(&window->sidebar())
        ->child(1)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(window->section(), Section::dictionary);
}

} // namespace
} // namespace zelk

#include "MainWindowTests.moc"
