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
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/Support/RunLog.h"
#include "ZELK/Support/Settings.h"
#include "ZELK/Transcription/ModelDownload.h"
#include "ZELK/UI/DownloadBanner.h"
#include "ZELK/UI/MainWindow.h"
#include "ZELK/UI/SettingsWindow.h"
#include "ZELK/ZELKApp/AppDelegate.h"
#include "ZELK/ZELKApp/LiveAppServices.h"
#include "ZELK/ZELKApp/MenuContent.h"
#include "ZELK/ZELKApp/ZELKApp.h"
#include "ZELKSpeech/ModelStore.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolButton>
#include <gtest/gtest.h>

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

    // The application menu: no command for a second main window.
    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    const QMenu& app = *menus.first()->menu();
    EXPECT_EQ(texts(app), (QStringList{QStringLiteral("About ZELK"), QStringLiteral("Reveal Dictionary File"),
                                       QStringLiteral("---"), QStringLiteral("Settings…"), QStringLiteral("---"),
                                       QStringLiteral("Quit ZELK")}));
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

TEST_F(ZELKAppTest, theTrayMenuAndTheBannerFollowTheModelDownload)
{
    if (!ModelStore::sources().isEmpty())
        GTEST_SKIP() << "this build names download sources, and the model would really be downloaded";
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
    EXPECT_TRUE(test::spinUntil([&] { return texts(*menu).contains(offer) && action(*menu, offer)->isEnabled(); }, 5s));
    EXPECT_TRUE(content->banner().isVisible()) << "the failed download is not shown in the main window";
}

} // namespace
} // namespace zelk
