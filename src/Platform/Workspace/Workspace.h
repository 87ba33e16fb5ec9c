#pragma once

#include <QString>

#include <functional>

namespace zelk {

// What the session tells its applications about itself.
enum class WorkspaceNotification {
    // The screens went dark: the system is going to sleep, or the screen saver came on.
    screensDidSleep,
    // The user's session is no longer the active one: it was locked or switched away from.
    sessionDidResignActive,
};

// The session the application runs in. Main thread only.
class Workspace {
public:
    using ObserverToken = quint64;

    virtual ~Workspace() = default;

    // Calls `block` on the main thread each time `notification` is posted, until the token is
    // removed. Never fails; a session that cannot post the notification never calls it.
    virtual ObserverToken addObserver(WorkspaceNotification notification, std::function<void()> block) = 0;
    // Forgets an observer; unknown tokens are ignored.
    virtual void removeObserver(ObserverToken token) = 0;

    // Opens the desktop's accessibility settings; the outcome is not reported.
    virtual void openAccessibilitySettings() = 0;
    // Shows the file at `path` selected in the desktop's file manager, or its folder when no
    // file manager can select it. Returns at once; when neither can be shown, `cannotShow` runs
    // later on the main thread (the only outcome reported).
    virtual void activateFileViewerSelecting(const QString& path, std::function<void()> cannotShow) = 0;

    // This session's workspace, unless a test installed another with setShared().
    static Workspace& shared();
    static void setShared(Workspace* workspace);
};

} // namespace zelk
