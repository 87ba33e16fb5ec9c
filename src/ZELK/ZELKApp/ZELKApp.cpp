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
#include "ZELK/UI/Icons.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QUrl>

namespace zelk {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

ZELKApp::ZELKApp(LiveAppServices& services, AppDelegate& delegate)
    : m_services(services)
    , m_delegate(delegate)
{
    MenuContent::Actions actions{
        .openWindow = [this] { openMainWindow(); },
        .reloadHotkey = [this] { m_services.controller().reloadHotkey(); },
        .quit = [] { QApplication::quit(); },
    };
    m_menu = std::make_unique<MenuContent>(Settings::shared(), LaunchAtLogin::shared(), m_services.updater(),
                                           std::move(actions));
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

void ZELKApp::start()
{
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
    updateTrayIcon();
    m_tray->show();
    Log::app().info("tray item shown");
}

void ZELKApp::updateTrayIcon()
{
    const bool active = m_services.controller().state().isActive();
    m_tray->setIcon(Icons::icon(active ? u"waveform.circle.fill" : u"waveform", QColor(0x80, 0x80, 0x80)));
}

QMainWindow& ZELKApp::mainWindow()
{
    if (m_mainWindow)
        return *m_mainWindow;
    // Until the history and dictionary window lands, the frame carries only its menu.
    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(QStringLiteral("ZELK"));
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
    // The settings window is wired here once it lands; until then the main window stands in.
    openMainWindow();
}

void ZELKApp::revealDictionary()
{
    const QString path = DictionaryStore::fileURL();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace zelk
