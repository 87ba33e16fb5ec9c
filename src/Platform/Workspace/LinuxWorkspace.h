#pragma once

#include "Workspace.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace zelk {

// The workspace of a Linux session over D-Bus: logind on the system bus (PrepareForSleep(true)
// is a screen sleep; the session's Lock signal, or its Active property turning false, resigns
// the session) and the screen saver on the session bus (ActiveChanged(true) is a screen sleep).
// The session is the process's own, else (a process started outside any session, as a
// systemd user unit) the one named by $XDG_SESSION_ID, else the user's display session; the
// one watched is logged. A screen saver that starts later is watched from when its name
// appears. Signals count only from the owner of the well-known name. An absent logind is not
// watched, quietly.
class LinuxWorkspace final : public QObject, public Workspace {
    Q_OBJECT

public:
    // Starts `program` with `arguments`, detached and without a shell; true when it started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    // Opens `folder` in whatever the desktop opens folders with, then calls `done` on the main
    // thread with whether it could; `done` may never run while the opener waits for the
    // program it started.
    using FolderOpener = std::function<void(const QString& folder, std::function<void(bool opened)> done)>;

    LinuxWorkspace(QDBusConnection systemBus, QDBusConnection sessionBus, Launcher launcher = {},
                   FolderOpener openFolder = {});

    ObserverToken addObserver(WorkspaceNotification notification, std::function<void()> block) override;
    void removeObserver(ObserverToken token) override;
    // The accessibility page of the desktop named by $XDG_CURRENT_DESKTOP; nothing elsewhere.
    void openAccessibilitySettings() override;
    // Asks the file manager over org.freedesktop.FileManager1.ShowItems; when no file manager
    // answers, opens the folder; when that fails too, runs `cannotShow`.
    void activateFileViewerSelecting(const QString& path, std::function<void()> cannotShow) override;

    // The system's folder opener: xdg-open, run as a child of `owner`. It fails when xdg-open is
    // missing or ends with an error (on a desktop without a program for folders it ends with
    // "no method available"); what it writes goes to the log, not to our standard error.
    // xdg-open may wait for the program it starts, so success is also reported only at its end.
    static void openFolderWithXdgOpen(QObject* owner, const QString& folder, std::function<void(bool opened)> done);

    // The accessibility settings command of a desktop named by an $XDG_CURRENT_DESKTOP value;
    // empty when none is known.
    static QStringList accessibilitySettingsCommand(const QString& currentDesktop);

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
    void onSessionLock();
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&);
    void onScreenSaverActiveChanged(bool active);

private:
    void askLogin(const QDBusMessage& request, std::function<void(const QDBusMessage&)> then);
    void findEnvironmentSession();
    void findDisplaySession();
    void watchSession(const QString& path, const char* which);
    void watchScreenSaver();
    void post(WorkspaceNotification notification);

    QDBusConnection m_system;
    QDBusConnection m_session;
    Launcher m_launcher;
    FolderOpener m_openFolder;
    QDBusServiceWatcher* m_screenSaverWatcher = nullptr; // child
    bool m_watchingScreenSaver = false;
    ObserverToken m_nextToken = 1;
    QHash<ObserverToken, std::pair<WorkspaceNotification, std::function<void()>>> m_observers;
};

} // namespace zelk
