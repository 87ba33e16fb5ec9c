#pragma once

#include "MenuContent.h"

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
class DictationControl;
class LiveAppServices;
class MenuContent;
class ModelDownloadStatus;
class SettingsWindow;

// The application's scenes: the tray item with its menu, the main window and the settings
// window (both made on first opening), and the main window's application menu. Where the
// desktop has no tray host after a short wait, the main window opens so that the
// application stays reachable; its menu bar then carries the tray menu's items, closing it
// tells once how to get it back, and a later launch brings it back. Main thread.
class ZELKApp final : public QObject {
    Q_OBJECT

public:
    // How long a session that starts before its tray host gets to show one.
    static constexpr int kTrayHostWaitMs = 5000;

    // `services` and `delegate` must outlive the application.
    ZELKApp(LiveAppServices& services, AppDelegate& delegate);
    ~ZELKApp() override;

    // Builds the tray menu and shows the tray item, or the main window when no tray host turns
    // up in time. Runs after the start-up sequence.
    void start();

    // Makes the application regular and brings the one main window to the front, with the
    // keyboard focus: the user asked for it.
    void openMainWindow();
    // Shows the main window without taking the focus from the application that has it, and
    // not before a dictation in progress has ended: ZELK's own choice, not the user's.
    void showMainWindowUnasked();
    // Answers a later launch: a "zelk://clear" link among its arguments goes to the delegate;
    // any other launch brings the main window to the front.
    void answerLaunch(const QStringList& arguments);
    // Brings the one settings window to the front.
    void openSettings();
    // Selects the dictionary file in the file manager (made with its header when missing).
    static void revealDictionary();
    // Selects the dictionary file at `path` in the file manager; where none can show it, a
    // notice gives its full path to copy.
    static void revealDictionaryAt(const QString& path);

    // The windows made so far; none before their first opening.
    QMainWindow* mainWindowIfMade() const { return m_mainWindow.get(); }
    SettingsWindow* settingsWindowIfMade() const { return m_settingsWindow.get(); }
    MenuContent* menu() const { return m_menu.get(); }
    // The note shown, without a tray, when the main window is first closed (until dismissed).
    QWidget* howToReopenNote() const { return m_reopenNote; }
    // Its text: how to open the window again and how to quit.
    static QString howToReopenText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MenuContent::Actions menuActions();
    // The main window's menu: the application's items, and without a tray the tray menu's too.
    void buildMenuBar();
    void tellHowToReopenOnce();
    // Puts the main window wholly on the pointer's screen before its first showing.
    void placeMainWindowOnce();
    void showTrayIcon();
    void updateTrayIcon();
    QMainWindow& mainWindow();
    ModelDownloadStatus& download();

    LiveAppServices& m_services;
    AppDelegate& m_delegate;
    std::unique_ptr<DictationControl> m_control;
    std::unique_ptr<ModelDownloadStatus> m_download;
    std::unique_ptr<MenuContent> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMainWindow> m_mainWindow;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    QPointer<QMenu> m_appMenu;
    QPointer<QWidget> m_reopenNote;
    QTimer m_trayWait;
    QMetaObject::Connection m_pendingShow; // an unasked showing waiting for the dictation's end
    bool m_quitting = false;
    bool m_mainWindowPlaced = false;
};

} // namespace zelk
