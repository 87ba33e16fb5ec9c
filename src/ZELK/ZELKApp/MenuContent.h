#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>

namespace zelk {

class LaunchAtLogin;
class ModelDownloadStatus;
class Settings;
class Updater;

// The tray menu: opens the main window, names the key to hold, offers the key, the engine,
// the clean-up, sound, ducking and login-item switches, the model download, the two
// permissions, the update check and Quit. An item that cannot do its job here (no update
// tool, accessibility that stays off) says so in a notice window. sync() rebuilds it from what it shows; it runs on
// every change signal it reads and after each of its own writes (both queued, since a
// rebuild deletes the action being triggered), and before each opening (the permissions are
// plain reads). Main thread.
class MenuContent final : public QMenu {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openWindow;
        // Re-arms the key tap after the push-to-talk key was assigned.
        std::function<void()> reloadHotkey;
        std::function<void()> quit;
        // Adds the items that stand before the menu's own (a separator follows them); called
        // on every rebuild. The main window's menu bar puts its application items there.
        std::function<void(QMenu&)> addLeadingItems;
    };

    // Every reference must outlive the menu.
    MenuContent(Settings& settings, LaunchAtLogin& launch, Updater& updater, ModelDownloadStatus& download,
                Actions actions, QWidget* parent = nullptr);

    // Reads every value anew and rebuilds the items.
    void sync();

    // The model item's text: the progress while downloading, installed, or the offer.
    static QString modelStatus(const ModelDownloadStatus& download, const struct Strings& strings);

private:
    // Runs sync() once the event loop is back, however many changes came meanwhile.
    void scheduleSync();
    // Gives the model item the download's text and state, when the menu has the item.
    void updateModelItem();
    // Switches accessibility on, else opens its settings and tells why it stayed off.
    void grantAccessibility();
    // Hands the check to the desktop's update tool, else tells where updates come from.
    void checkForUpdates();

    Settings& m_settings;
    LaunchAtLogin& m_launch;
    Updater& m_updater;
    ModelDownloadStatus& m_download;
    Actions m_actions;
    QPointer<QAction> m_modelItem;
    bool m_syncQueued = false;
};

} // namespace zelk
