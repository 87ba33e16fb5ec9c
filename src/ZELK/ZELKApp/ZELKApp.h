#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QMainWindow;
class QSystemTrayIcon;
class QWidget;

namespace zelk {

class AppDelegate;
class LiveAppServices;
class MenuContent;

// The application's scenes: the tray item with its menu, the main window and the settings
// window (both made on first opening), and the main window's application menu. Where the
// desktop has no tray host after a short wait, the main window opens so that the
// application stays reachable. Main thread.
class ZELKApp final : public QObject {
    Q_OBJECT

public:
    // How long a session that starts before its tray host gets to show one.
    static constexpr int kTrayHostWaitMs = 5000;

    // `services` and `delegate` must outlive the application.
    ZELKApp(LiveAppServices& services, AppDelegate& delegate);
    ~ZELKApp() override;

    // Shows the tray item, or the main window when no tray host turns up in time.
    void start();

    // Makes the application regular and brings the one main window to the front.
    void openMainWindow();
    void openSettings();
    // Selects the dictionary file in the file manager (made with its header when missing).
    static void revealDictionary();

private:
    void showTrayIcon();
    void updateTrayIcon();
    QMainWindow& mainWindow();

    LiveAppServices& m_services;
    AppDelegate& m_delegate;
    std::unique_ptr<MenuContent> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMainWindow> m_mainWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
    QTimer m_trayWait;
};

} // namespace zelk
