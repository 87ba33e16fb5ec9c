#pragma once

#include "Updater.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace zelk {

// Updates on Linux come from the system's package manager, which fetches and installs them
// itself: this updater never downloads anything and so never calls its delegate. A check for
// updates opens the desktop's software-update tool when one is installed, and otherwise logs
// where updates come from and names the installed package manager, for the caller to tell.
class PackageManagerUpdater final : public Updater {
public:
    // How the updater reaches the system: finding a program on the PATH (its absolute path,
    // empty when absent) and starting one without waiting for it.
    struct Launcher {
        std::function<QString(const QString& program)> findExecutable;
        std::function<bool(const QString& path, const QStringList& arguments)> startDetached;
        static Launcher system();
    };

    // The software-update tools tried, in order, each with its fixed arguments.
    struct Tool {
        QString program;
        QStringList arguments;
    };
    static const QList<Tool>& tools();
    // The package managers' commands looked for, in order, when no tool opens.
    static const QStringList& packageManagers();

    explicit PackageManagerUpdater(UpdaterDelegate& delegate, Launcher launcher = Launcher::system());

    UpdateCheck checkForUpdates() override;
    bool sendsSystemProfile() const override { return m_sendsSystemProfile; }
    void setSendsSystemProfile(bool sends) override { m_sendsSystemProfile = sends; }
    bool automaticallyDownloadsUpdates() const override { return m_automaticallyDownloadsUpdates; }
    void setAutomaticallyDownloadsUpdates(bool downloads) override { m_automaticallyDownloadsUpdates = downloads; }

private:
    UpdaterDelegate& m_delegate;
    Launcher m_launcher;
    bool m_sendsSystemProfile = false;
    bool m_automaticallyDownloadsUpdates = false;
};

} // namespace zelk
