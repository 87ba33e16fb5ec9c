#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace zelk {

class Updater;

// One downloaded update, as the updater describes it.
struct UpdateItem {
    QString displayVersionString;
};

// What a check for updates the user asked for came to.
struct UpdateCheck {
    // A program of the desktop took the check over and answers the user itself.
    bool handedOver = false;
    // Otherwise: the command of the system's package manager that updates come from ("apt",
    // "dnf", …); empty when none of the known ones is installed.
    QString packageManager;
};

// Hears from an updater about a downloaded update. Main thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // `item` has been downloaded and would be installed when the application quits; running
    // `install` (on the main thread, now or later) installs it at once. True tells the updater
    // that the delegate runs `install` itself.
    virtual bool willInstallUpdateOnQuit(Updater& updater, const UpdateItem& item, std::function<void()> install) = 0;
};

// Keeps the application up to date: looks for new versions, fetches them and has them
// installed, telling its delegate when one is ready. Started when made. Main thread.
class Updater {
public:
    virtual ~Updater() = default;

    // Looks for updates now, at the user's request; says whether something else shows the
    // answer, so that the caller can give one when nothing does.
    virtual UpdateCheck checkForUpdates() = 0;

    virtual bool sendsSystemProfile() const = 0;
    virtual void setSendsSystemProfile(bool sends) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool downloads) = 0;

    // This system's updater, started, reporting to `delegate`, which must outlive it.
    static std::unique_ptr<Updater> make(UpdaterDelegate& delegate);
};

} // namespace zelk
