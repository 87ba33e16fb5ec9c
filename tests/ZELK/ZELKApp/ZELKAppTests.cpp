// The scenes as the application wires them: the one main window with its content and its
// application menu, the one settings window reached from both, the dictionary revealed in the
// file manager, and the tray menu's model item following the real model download.

#include "FakeAudioHardware.h"
#include "FakeEventTap.h"
#include "FakeLanguageModel.h"
#include "FakeSpeechFramework.h"
#include "FakeTextLayers.h"
#include "FakeWorkspace.h"
#include "QtWait.h"
#include "Platform/Defaults/Defaults.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/ModelDownload.h"
#include "ZELK/UI/Kit/LinkButton.h"
#include "ZELK/UI/Library/DictionaryPanel.h"
#include "ZELK/UI/Library/DownloadBanner.h"
#include "ZELK/UI/Library/MainWindow.h"
#include "ZELK/UI/Kit/WarningLabel.h"
#include "ZELK/UI/Settings/SettingsWindow.h"
#include "ZELK/ZELKApp/AppDelegate.h"
#include "ZELK/ZELKApp/LiveAppServices.h"
#include "ZELK/ZELKApp/MenuContent.h"
#include "ZELK/ZELKApp/NoticeWindow.h"
#include "ZELK/ZELKApp/ZELKApp.h"
#include "ZELKSpeech/ModelStore.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPushButton>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>

namespace zelk {
namespace {

using namespace std::chrono_literals;

class ZELKAppTest : public ::testing::Test {
protected:
    ZELKAppTest()
    {
        EventTap::setFactory(taps.factory());
        Accessibility::setShared(&accessibility);
        Workspace::setShared(&workspace);
        LanguageModel::setSystemDefault(&languageModel);
        Settings::shared().setLanguage(AppLanguage::en);
    }
    ~ZELKAppTest() override
    {
        scenes.reset();
        delegate.reset();
        services.reset();
        EventTap::setFactory({});
        Accessibility::setShared(nullptr);
        Workspace::setShared(nullptr);
        LanguageModel::setSystemDefault(nullptr);
    }

    // Every action of a menu, a separator as "---".
    static QStringList texts(const QMenu& menu)
    {
        QStringList out;
        for (const QAction* action : menu.actions())
            out << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return out;
    }
    static QAction* action(const QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == text)
                return action;
        }
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }

    QtExecutor mainExecutor;
    ScopedMainActor mainActor{mainExecutor};
    test::FakeEventTaps taps;
    test::FakeAccessibility accessibility;
    test::FakeWorkspace workspace;
    test::FakeLanguageModel languageModel;
    test::FakeSpeechFramework framework;
    test::ScopedSpeechFramework installedFramework{framework};
    test::FakeAudioHardware hardware;
    test::ScopedAudioHardware installedHardware{hardware};
    std::unique_ptr<LiveAppServices> services = std::make_unique<LiveAppServices>();
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(*services);
    std::unique_ptr<ZELKApp> scenes = std::make_unique<ZELKApp>(*services, *delegate);
};

TEST_F(ZELKAppTest, theMainWindowAndTheSettingsWindowAreEachMadeOnceAndOnlyWhenOpened)
{
    EXPECT_EQ(scenes->mainWindowIfMade(), nullptr);
    EXPECT_EQ(scenes->settingsWindowIfMade(), nullptr);

    scenes->openMainWindow();
    QMainWindow* window = scenes->mainWindowIfMade();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZELK"));
    auto* content = qobject_cast<MainWindow*>(window->centralWidget());
    ASSERT_NE(content, nullptr) << "the main window has no history and dictionary content";
    scenes->openMainWindow();
    EXPECT_EQ(scenes->mainWindowIfMade(), window);

    // The application menu: its own items first, no command for a second main window (with
    // no tray here, the tray menu's items follow them; see below).
    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    const QMenu& app = *menus.first()->menu();
    EXPECT_EQ(texts(app).mid(0, 5), (QStringList{QStringLiteral("About ZELK"), QStringLiteral("Reveal Dictionary File"),
                                                 QStringLiteral("---"), QStringLiteral("Settings…"),
                                                 QStringLiteral("---")}));
    EXPECT_EQ(texts(app).last(), QStringLiteral("Quit ZELK"));
    EXPECT_EQ(action(app, QStringLiteral("Quit ZELK"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(action(app, QStringLiteral("Settings…"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));

    action(app, QStringLiteral("Settings…"))->trigger();
    SettingsWindow* settings = scenes->settingsWindowIfMade();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    settings->close();
    content->settingsButton()->click();
    EXPECT_EQ(scenes->settingsWindowIfMade(), settings) << "a second settings window was made";
    EXPECT_TRUE(settings->isVisible());
}

TEST_F(ZELKAppTest, revealingTheDictionaryMakesTheFileWithItsHeaderAndAsksTheFileManager)
{
    // As on a first run: no data folder yet.
    QDir(RunLog::directoryPath()).removeRecursively();
    scenes->openMainWindow();
    const QMenu& app = *scenes->mainWindowIfMade()->menuBar()->actions().first()->menu();
    action(app, QStringLiteral("Reveal Dictionary File"))->trigger();
    ASSERT_EQ(workspace.revealed.size(), 1);
    QFile file(workspace.revealed.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << workspace.revealed.first().toStdString();
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).startsWith(DictionaryStore::header()));
}

// Where no file manager can show the file, both ways to it (the menu item and the dictionary
// panel's link) give its full path in a notice whose button copies it.
TEST_F(ZELKAppTest, withoutAFileManagerTheDictionaryFilesPathIsShownToCopy)
{
    workspace.revealFails = true;
    scenes->openMainWindow();
    const QMenu& app = *scenes->mainWindowIfMade()->menuBar()->actions().first()->menu();
    const QString expectedPath = DictionaryStore::fileURL();
    const auto notices = [] {
        QList<NoticeWindow*> out;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* notice = qobject_cast<NoticeWindow*>(widget); notice && notice->isVisible())
                out << notice;
        }
        return out;
    };
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"menu item", [&] { action(app, QStringLiteral("Reveal Dictionary File"))->trigger(); }},
        {"dictionary panel", [&] {
             auto* content = qobject_cast<MainWindow*>(scenes->mainWindowIfMade()->centralWidget());
             content->setSection(MainWindow::Section::dictionary);
             auto* panel = qobject_cast<DictionaryPanel*>(content->sectionView());
             ASSERT_NE(panel, nullptr);
             panel->revealButton()->click();
         }},
    };
    for (const auto& [name, reveal] : ways) {
        SCOPED_TRACE(name);
        QApplication::clipboard()->clear();
        reveal();
        const QList<NoticeWindow*> shown = notices();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first()->text(), QStringLiteral("No file manager can show the dictionary file. It is here:"));
        EXPECT_EQ(shown.first()->path(), expectedPath);
        ASSERT_NE(shown.first()->copyButton(), nullptr);
        shown.first()->copyButton()->click();
        EXPECT_EQ(QApplication::clipboard()->text(), expectedPath);
        shown.first()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(workspace.revealed, (QStringList{expectedPath, expectedPath}));
}

TEST_F(ZELKAppTest, theTrayMenuAndTheBannerFollowTheModelDownload)
{
    if (!ModelStore::sources().isEmpty())
        GTEST_SKIP() << "this build names download sources, and the model would really be downloaded";
    // As with the library proper: the download is offered, and fails for want of a source.
    Settings::shared().setNemotronAvailability(NemotronAvailability::available);
    Settings::shared().setEngine(SpeechEngineChoice::nemotron);
    scenes->start();
    MenuContent* menu = scenes->menu();
    ASSERT_NE(menu, nullptr);
    const QString offer = QStringLiteral("Download Nemotron model… (716 MB)");
    ASSERT_TRUE(texts(*menu).contains(offer));
    scenes->openMainWindow();
    auto* content = qobject_cast<MainWindow*>(scenes->mainWindowIfMade()->centralWidget());
    ASSERT_NE(content, nullptr);

    // This build names no download source, so the download the item starts fails; the item
    // then offers the download again and the main window tells why.
    action(*menu, offer)->trigger();
    EXPECT_TRUE(ModelDownload::shared().isDownloading());
    EXPECT_FALSE(ModelDownload::shared().failure().has_value()) << "a new download keeps the last failure";
    EXPECT_TRUE(texts(*menu).contains(QStringLiteral("Downloading model… 0%")));
    EXPECT_TRUE(content->banner().isVisible()) << "the main window does not show the download";
    ASSERT_TRUE(test::spinUntil([] { return !ModelDownload::shared().isDownloading(); }, 10s));
    ASSERT_TRUE(ModelDownload::shared().failure().has_value());
    // In words: the library has none for a failure ZELK found itself.
    EXPECT_EQ(*ModelDownload::shared().failure(), QStringLiteral("no download source configured"));
    EXPECT_TRUE(test::spinUntil([&] { return texts(*menu).contains(offer) && action(*menu, offer)->isEnabled(); }, 5s));
    EXPECT_TRUE(content->banner().isVisible()) << "the failed download is not shown in the main window";
}

// Each item of a menu with what the user sees of it, submenus indented under their title.
QStringList describe(const QMenu& menu, const QString& indent = {})
{
    QStringList out;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out << indent + QStringLiteral("---");
            continue;
        }
        out << indent + action->text() + (action->isEnabled() ? QString() : QStringLiteral(" [disabled]"))
                + (action->isCheckable() ? (action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"))
                                         : QString())
                + (action->shortcut().isEmpty() ? QString() : QStringLiteral(" ") + action->shortcut().toString());
        if (action->menu())
            out << describe(*action->menu(), indent + QStringLiteral("  "));
    }
    return out;
}

// This build links the stand-in library, which cannot run the published model: Nemotron is
// offered nowhere, and both menus and the settings window say why.
TEST_F(ZELKAppTest, aBuildThatCannotRunNemotronShowsItUnavailableWithTheReason)
{
    const QString reason = QStringLiteral(
        "Nemotron isn't available: this build's transcription library is a stand-in that can't run the Nemotron "
        "model.");
    ASSERT_EQ(Settings::shared().nemotronAvailability(), NemotronAvailability::libraryCannotRunModel);
    Settings::shared().setEngine(SpeechEngineChoice::nemotron);
    EXPECT_NE(Settings::shared().engine(), SpeechEngineChoice::nemotron);
    scenes->start();
    scenes->openMainWindow();
    const QMenu& app = *scenes->mainWindowIfMade()->menuBar()->actions().first()->menu();
    for (const QMenu* menu : {static_cast<const QMenu*>(scenes->menu()), &app}) {
        const QString shown = describe(*menu).join(u'\n');
        EXPECT_FALSE(shown.contains(QStringLiteral("Download Nemotron model"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("  Nemotron (streaming) [disabled] [ ]\n  Can't run in this build (stand-in library) [disabled]")))
            << shown.toStdString();
    }
    scenes->openSettings();
    const WarningLabel* warning = scenes->settingsWindowIfMade()->parts().nemotronWarning;
    EXPECT_TRUE(warning->isVisibleTo(scenes->settingsWindowIfMade()));
    EXPECT_EQ(warning->text(), reason);
}

TEST_F(ZELKAppTest, withoutATrayTheWindowMenuCarriesEveryTrayItemWithTheSameMarks)
{
    // Both engines can be chosen, as with the library proper.
    Settings::shared().setNemotronAvailability(NemotronAvailability::available);
    scenes->start();
    ASSERT_NE(scenes->menu(), nullptr);
    scenes->openMainWindow();
    const QMenu& app = *scenes->mainWindowIfMade()->menuBar()->actions().first()->menu();
    // The window's items after its own five (About, Reveal, ---, Settings, ---).
    const auto trayPart = [&] { return describe(app).mid(5); };
    ASSERT_TRUE(test::spinUntil([&] { return trayPart() == describe(*scenes->menu()); }, 2s))
        << "window:\n" << trayPart().join(u'\n').toStdString() << "\ntray:\n"
        << describe(*scenes->menu()).join(u'\n').toStdString();
    for (const char* item : {"Engine", "Push-to-talk key", "Check for Updates…"})
        EXPECT_TRUE(texts(app).contains(QString::fromUtf8(item))) << item;

    // Choosing in the window's menu writes the same setting, and both menus follow it with
    // their conditional items (the model download only with Nemotron).
    const SpeechEngineChoice other = Settings::shared().engine() == SpeechEngineChoice::nemotron
        ? SpeechEngineChoice::apple
        : SpeechEngineChoice::nemotron;
    QMenu* engines = action(app, QStringLiteral("Engine"))->menu();
    ASSERT_NE(engines, nullptr);
    action(*engines, other.displayName())->trigger();
    EXPECT_EQ(Settings::shared().engine(), other);
    EXPECT_TRUE(test::spinUntil(
        [&] { return trayPart() == describe(*scenes->menu()) && describe(app).join(u'\n').contains(other.displayName() + QStringLiteral(" [x]"));
        },
        2s))
        << "window:\n" << trayPart().join(u'\n').toStdString() << "\ntray:\n"
        << describe(*scenes->menu()).join(u'\n').toStdString();
    const QList<QAction*> items = app.actions();
    const bool offersModel = std::any_of(items.begin(), items.end(), [](const QAction* item) {
        return item->text().contains(QStringLiteral("Nemotron model"));
    });
    EXPECT_EQ(offersModel, other == SpeechEngineChoice::nemotron) << describe(app).join(u'\n').toStdString();

    // The language changes both alike.
    Settings::shared().setLanguage(AppLanguage::ru);
    EXPECT_TRUE(test::spinUntil(
        [&] { return trayPart() == describe(*scenes->menu()) && texts(app).contains(QStringLiteral("Завершить ZELK")); },
        2s))
        << describe(app).join(u'\n').toStdString();
}

TEST_F(ZELKAppTest, withoutATrayClosingTheMainWindowTellsOnceHowToOpenItAgain)
{
    Defaults::standard().remove(QStringLiteral("toldHowToReopenWindow"));
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        Settings::shared().setLanguage(language);
        const QString text = ZELKApp::howToReopenText();
        EXPECT_TRUE(text.contains(Settings::shared().pushToTalkKey().displayName())) << text.toStdString();
        EXPECT_TRUE(text.contains(Settings::shared().strings().menu.quit)) << text.toStdString();
    }
    Settings::shared().setLanguage(AppLanguage::en);
    EXPECT_TRUE(ZELKApp::howToReopenText().contains(QStringLiteral("launch ZELK again")));

    scenes->openMainWindow();
    scenes->mainWindowIfMade()->close();
    ASSERT_TRUE(test::spinUntil([&] { return scenes->howToReopenNote() && scenes->howToReopenNote()->isVisible(); }, 2s));
    // On screen is not yet seen: a quit now would leave it to tell next time.
    EXPECT_FALSE(Defaults::standard().boolean(QStringLiteral("toldHowToReopenWindow")).has_value());
    scenes->howToReopenNote()->close();
    ASSERT_TRUE(test::spinUntil(
        [&] { return Defaults::standard().boolean(QStringLiteral("toldHowToReopenWindow")) == true; }, 2s))
        << "closing the note did not count as told";
    ASSERT_TRUE(test::spinUntil([&] { return !scenes->howToReopenNote(); }, 2s)) << "the note stays after closing";

    // A later launch brings the window back; closing it again tells nothing more.
    scenes->answerLaunch({});
    EXPECT_TRUE(scenes->mainWindowIfMade()->isVisible());
    scenes->mainWindowIfMade()->close();
    test::spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(scenes->howToReopenNote(), nullptr);
}

TEST_F(ZELKAppTest, aQuitWhileTheNoteOnReopeningIsOnScreenLeavesItUntold)
{
    Defaults::standard().remove(QStringLiteral("toldHowToReopenWindow"));
    scenes->openMainWindow();
    scenes->mainWindowIfMade()->close();
    ASSERT_TRUE(test::spinUntil([&] { return scenes->howToReopenNote() && scenes->howToReopenNote()->isVisible(); }, 2s));

    // What a quit does first: the application is asked to quit, and it closes every window.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    test::spinUntil([&] { return !scenes->howToReopenNote(); }, 2s);
    EXPECT_FALSE(Defaults::standard().boolean(QStringLiteral("toldHowToReopenWindow")).has_value())
        << "closed by the quit, the note counted as told";
}

TEST_F(ZELKAppTest, aMainWindowShownUnaskedComesUpWithoutTheFocusAndAskedForWithIt)
{
    scenes->showMainWindowUnasked();
    ASSERT_TRUE(scenes->mainWindowIfMade() && scenes->mainWindowIfMade()->isVisible());
    QMainWindow& window = *scenes->mainWindowIfMade();
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_TRUE(window.windowHandle()->property("_q_showWithoutActivating").toBool())
        << "the window system was not told to leave the focus where it is";

    // Asked for by the user, the same window comes up with the focus.
    window.hide();
    scenes->openMainWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window.windowHandle()->property("_q_showWithoutActivating").toBool());
}

} // namespace
} // namespace zelk
