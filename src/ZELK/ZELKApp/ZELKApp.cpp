#include "ZELKApp.h"

#include "AboutPanel.h"
#include "AppDelegate.h"
#include "LiveAppServices.h"
#include "MenuContent.h"
#include "NoticeWindow.h"
#include "PushToTalkName.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Dock/Dock.h"
#include "Platform/Log/Log.h"
#include "ZELK/Core/DictationController.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/ModelDownload.h"
#include "ZELK/UI/Library/DictationControl.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Library/MainWindow.h"
#include "ZELK/UI/Library/ModelDownloadStatus.h"
#include "ZELK/UI/Settings/SettingsWindow.h"
#include "ZELK/UI/Kit/WindowPlacement.h"
#include "Platform/Workspace/Workspace.h"

#include <QApplication>
#include <algorithm>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWindow>

namespace zelk {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// Set once the user was told, without a tray, how to get the closed main window back.
const QString kToldHowToReopenKey = QStringLiteral("toldHowToReopenWindow");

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
        showMainWindowUnasked();
    });
    // Quitting closes every window (the note on reopening too); that is no closing by the
    // user. The quit request is seen before the windows close.
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_quitting = true; });
}

ZELKApp::~ZELKApp() = default;

ModelDownloadStatus& ZELKApp::download()
{
    // Made on first use: the download reads whether the model is installed.
    if (!m_download)
        m_download = std::make_unique<ModelDownloadStatusOf<ModelDownload>>(ModelDownload::shared());
    return *m_download;
}

MenuContent::Actions ZELKApp::menuActions()
{
    return MenuContent::Actions{
        .openWindow = [this] { openMainWindow(); },
        .reloadHotkey = [this] { m_services.controller().reloadHotkey(); },
        .quit = [] { QApplication::quit(); },
        .addLeadingItems = {},
    };
}

void ZELKApp::answerLaunch(const QStringList& arguments)
{
    if (std::any_of(arguments.begin(), arguments.end(), &AppDelegate::isClearHistoryLink)) {
        m_delegate.openURLs(arguments);
        return;
    }
    // Launching ZELK again is how to get its window back, tray or not.
    Log::app().info("launched again - opening the main window");
    openMainWindow();
}

void ZELKApp::start()
{
    m_menu = std::make_unique<MenuContent>(Settings::shared(), LaunchAtLogin::shared(), m_services.updater(),
                                           download(), menuActions());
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
    if (m_mainWindow)
        buildMenuBar();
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
            .revealFile = [](const QString& path) { revealDictionaryAt(path); },
        },
        m_mainWindow.get()));
    m_mainWindow->resize(860, 620);
    m_mainWindow->installEventFilter(this);
    buildMenuBar();
    connect(&Settings::shared(), &Settings::languageChanged, m_mainWindow.get(), [this] {
        // The tray menu's copy follows the language by itself.
        if (m_tray)
            buildMenuBar();
    });
    return *m_mainWindow;
}

void ZELKApp::buildMenuBar()
{
    QMenuBar* bar = m_mainWindow->menuBar();
    bar->clear();
    if (m_appMenu)
        m_appMenu->deleteLater();
    const auto addApplicationItems = [this](QMenu& menu) {
        const Strings L = Settings::shared().strings();
        connect(menu.addAction(L.menu.aboutApp), &QAction::triggered, this, [] { AboutPanel::show(); });
        connect(menu.addAction(L.menu.revealDictionary), &QAction::triggered, this, [] { revealDictionary(); });
        menu.addSeparator();
        QAction* settings = menu.addAction(L.menu.settings);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        connect(settings, &QAction::triggered, this, [this] { openSettings(); });
    };
    if (m_tray) {
        auto* app = new QMenu(QStringLiteral("ZELK"), bar);
        addApplicationItems(*app);
        app->addSeparator();
        QAction* quit = app->addAction(Settings::shared().strings().menu.quit);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        connect(quit, &QAction::triggered, this, [] { QApplication::quit(); });
        m_appMenu = app;
    } else {
        // Without a tray the window's menu is the only way to the tray menu's items: the same
        // model, after the application's own items, so both show the same items and marks.
        MenuContent::Actions actions = menuActions();
        actions.addLeadingItems = addApplicationItems;
        auto* app = new MenuContent(Settings::shared(), LaunchAtLogin::shared(), m_services.updater(), download(),
                                    std::move(actions), bar);
        app->setTitle(QStringLiteral("ZELK"));
        m_appMenu = app;
    }
    bar->addMenu(m_appMenu);
}

bool ZELKApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::Quit)
        m_quitting = true;
    if (event->type() == QEvent::Close && watched == m_mainWindow.get() && !m_tray)
        QMetaObject::invokeMethod(this, [this] { tellHowToReopenOnce(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

QString ZELKApp::howToReopenText()
{
    const Strings L = Settings::shared().strings();
    // Until the desktop has bound its shortcut there is no key to name.
    const std::optional<QString> key = pushToTalkName(Settings::shared());
    switch (Settings::shared().language().resolved()) {
    case AppLanguage::Resolved::ru:
        return (key ? QStringLiteral("ZELK продолжает работать: %1. ").arg(L.menu.holdToDictate(*key))
                    : QStringLiteral("ZELK продолжает работать. "))
            + QStringLiteral("Чтобы снова открыть это окно, запустите ZELK ещё раз. "
                             "Чтобы выйти, выберите «%1» в меню ZELK.")
                  .arg(L.menu.quit);
    case AppLanguage::Resolved::en:
        break;
    }
    return (key ? QStringLiteral("ZELK keeps running: %1. ").arg(L.menu.holdToDictate(*key))
                : QStringLiteral("ZELK keeps running. "))
        + QStringLiteral("To open this window again, launch ZELK again. "
                         "To stop it, choose \u201c%1\u201d in the ZELK menu.")
              .arg(L.menu.quit);
}

void ZELKApp::tellHowToReopenOnce()
{
    // Closing the window is the usual way to put ZELK away, so the note comes once, ever; it
    // counts as told only once the user has closed it (a quit meanwhile leaves it untold).
    Defaults& defaults = Defaults::standard();
    if (m_tray || m_quitting || m_reopenNote || defaults.boolean(kToldHowToReopenKey).value_or(false))
        return;
    Log::app().info("no tray host - telling how to open the main window again");
    auto* note = new QMessageBox(QMessageBox::Information, QStringLiteral("ZELK"), howToReopenText(),
                                 QMessageBox::Ok);
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setObjectName(QStringLiteral("howToReopen"));
    connect(note, &QDialog::finished, this, [this] {
        if (!m_quitting)
            Defaults::standard().set(kToldHowToReopenKey, true);
    });
    m_reopenNote = note;
    note->show();
}

void ZELKApp::openMainWindow()
{
    // Asked for: whatever an unasked showing left pending or set is overridden.
    disconnect(m_pendingShow);
    m_services.setActivationPolicy(ActivationPolicy::regular);
    QMainWindow& window = mainWindow();
    window.setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (QWindow* handle = window.windowHandle())
        handle->setProperty("_q_showWithoutActivating", false);
    placeMainWindowOnce();
    window.show();
    window.raise();
    window.activateWindow();
    Dock::shared().bringToFront(window.winId());
}

void ZELKApp::showMainWindowUnasked()
{
    // The user is typing into another application: a window that appears by itself must not
    // take the keyboard from it, least of all while a dictation is about to paste there.
    if (m_services.controller().state().isActive()) {
        if (!m_pendingShow) {
            m_pendingShow = connect(&m_services.controller(), &DictationController::stateChanged, this, [this] {
                if (m_services.controller().state().isActive())
                    return;
                disconnect(m_pendingShow);
                showMainWindowUnasked();
            });
        }
        return;
    }
    QMainWindow& window = mainWindow();
    if (window.isVisible())
        return;
    m_services.setActivationPolicy(ActivationPolicy::regular);
    // Qt then maps the window with a user time of 0, which tells the window manager not to
    // give it the focus.
    window.setAttribute(Qt::WA_ShowWithoutActivating, true);
    placeMainWindowOnce();
    window.show();
}

void ZELKApp::placeMainWindowOnce()
{
    // Later showings keep the place the user left it at.
    if (m_mainWindowPlaced)
        return;
    m_mainWindowPlaced = true;
    WindowPlacement::place(*m_mainWindow);
}

void ZELKApp::openSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<SettingsWindow>(Settings::shared(), LaunchAtLogin::shared(),
                                                            [this] { return m_services.controller().reloadHotkey(); });
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    Dock::shared().bringToFront(m_settingsWindow->winId());
}

void ZELKApp::revealDictionary()
{
    revealDictionaryAt(DictionaryStore::fileURL());
}

void ZELKApp::revealDictionaryAt(const QString& path)
{
    Workspace::shared().activateFileViewerSelecting(path, [path] {
        Log::app().info("no file manager can show the file - showing its path");
        NoticeWindow::open(Settings::shared().strings().menu.dictionaryFileIsHere, path);
    });
}

} // namespace zelk
