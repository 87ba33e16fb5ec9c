#include "ZELKApp.h"

#include "AboutPanel.h"
#include "AppDelegate.h"
#include "LiveAppServices.h"
#include "MenuContent.h"
#include "Platform/Log/Log.h"
#include "ZELK/Core/DictationController.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/Support/LaunchAtLogin.h"
#include "ZELK/Support/Settings.h"
#include "ZELK/Transcription/ModelDownload.h"
#include "ZELK/UI/DictationControl.h"
#include "ZELK/UI/Icons.h"
#include "ZELK/UI/MainWindow.h"
#include "ZELK/UI/ModelDownloadStatus.h"
#include "ZELK/UI/SettingsWindow.h"
#include "Platform/Workspace/Workspace.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMainWindow>
#include <QMenuBar>
#include <QSystemTrayIcon>

namespace zelk {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

ZELKApp::ZELKApp(LiveAppServices& services, AppDelegate& delegate)
    : m_services(services)
    , m_delegate(delegate)
    , m_control(std::make_unique<DictationControlOf<DictationController>>(services.controller()))
{
    m_trayWait.setSingleShot(true);
    m_trayWait.setInterval(kTrayHostWaitMs);
    connect(&m_trayWait, &QTimer::timeout, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            showTrayIcon();
            return;
        }
        Log::app().info("no tray host - opening the main window");
        openMainWindow();
    });
}

ZELKApp::~ZELKApp() = default;

ModelDownloadStatus& ZELKApp::download()
{
    // Made on first use: the download reads whether the model is installed.
    if (!m_download)
        m_download = std::make_unique<ModelDownloadStatusOf<ModelDownload>>(ModelDownload::shared());
    return *m_download;
}

void ZELKApp::start()
{
    MenuContent::Actions actions{
        .openWindow = [this] { openMainWindow(); },
        .reloadHotkey = [this] { m_services.controller().reloadHotkey(); },
        .quit = [] { QApplication::quit(); },
    };
    m_menu = std::make_unique<MenuContent>(Settings::shared(), LaunchAtLogin::shared(), m_services.updater(),
                                           download(), std::move(actions));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        showTrayIcon();
        return;
    }
    // A tray host may register late at login: watch the session bus for one.
    auto* watcher = new QDBusServiceWatcher(kWatcherService, QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this, watcher] {
        watcher->deleteLater();
        m_trayWait.stop();
        showTrayIcon();
    });
    m_trayWait.start();
}

void ZELKApp::showTrayIcon()
{
    if (m_tray)
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setContextMenu(m_menu.get());
    m_tray->setToolTip(QStringLiteral("ZELK"));
    connect(&m_services.controller(), &DictationController::stateChanged, this, [this] { updateTrayIcon(); });
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    Icons::onPaletteChange(m_tray.get(), [this] { updateTrayIcon(); });
    updateTrayIcon();
    m_tray->show();
    Log::app().info("tray item shown");
}

void ZELKApp::updateTrayIcon()
{
    const bool active = m_services.controller().state().isActive();
    m_tray->setIcon(Icons::trayIcon(active ? u"waveform.circle.fill" : u"waveform"));
}

QMainWindow& ZELKApp::mainWindow()
{
    if (m_mainWindow)
        return *m_mainWindow;
    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(QStringLiteral("ZELK"));
    m_mainWindow->setCentralWidget(new MainWindow(
        MainWindow::Services{
            .controller = *m_control,
            .download = download(),
            .settings = Settings::shared(),
            .dictionary = []() -> DictionaryStore& { return DictionaryStore::shared(); },
            .openSettings = [this] { openSettings(); },
            .revealFile = [](const QString& path) { Workspace::shared().activateFileViewerSelecting(path); },
        },
        m_mainWindow.get()));
    m_mainWindow->resize(860, 620);
    const auto buildMenu = [this] {
        const Strings L = Settings::shared().strings();
        QMenuBar* bar = m_mainWindow->menuBar();
        bar->clear();
        QMenu* app = bar->addMenu(QStringLiteral("ZELK"));
        connect(app->addAction(L.menu.aboutApp), &QAction::triggered, this, [] { AboutPanel::show(); });
        connect(app->addAction(L.menu.revealDictionary), &QAction::triggered, this, [] { revealDictionary(); });
        app->addSeparator();
        QAction* settings = app->addAction(L.menu.settings);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        connect(settings, &QAction::triggered, this, [this] { openSettings(); });
        app->addSeparator();
        QAction* quit = app->addAction(L.menu.quit);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        connect(quit, &QAction::triggered, this, [] { QApplication::quit(); });
    };
    buildMenu();
    connect(&Settings::shared(), &Settings::languageChanged, m_mainWindow.get(), buildMenu);
    return *m_mainWindow;
}

void ZELKApp::openMainWindow()
{
    m_services.setActivationPolicy(ActivationPolicy::regular);
    QMainWindow& window = mainWindow();
    window.show();
    window.raise();
    window.activateWindow();
}

void ZELKApp::openSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<SettingsWindow>(Settings::shared(), LaunchAtLogin::shared(),
                                                            [this] { m_services.controller().reloadHotkey(); });
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

void ZELKApp::revealDictionary()
{
    Workspace::shared().activateFileViewerSelecting(DictionaryStore::fileURL());
}

} // namespace zelk
