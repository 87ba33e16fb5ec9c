/*
 * Answers an update check by walking two ordered lists of program names. The first graphical tool
 * that is found and starts takes the check over; only when none does is the first package manager
 * found reported by its command. Both searches go through the Launcher's functions, so another
 * launcher can stand in for the real system.
 */
#include "PackageManagerUpdater.h"

#include "Platform/Log/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace zelk {

PackageManagerUpdater::Launcher PackageManagerUpdater::Launcher::system()
{
    return Launcher{
        [](const QString& program) { return QStandardPaths::findExecutable(program); },
        [](const QString& path, const QStringList& arguments) { return QProcess::startDetached(path, arguments); },
    };
}

const QList<PackageManagerUpdater::Tool>& PackageManagerUpdater::tools()
{
    static const QList<Tool> list{
        {QStringLiteral("gnome-software"), {QStringLiteral("--mode=updates")}},
        {QStringLiteral("plasma-discover"), {QStringLiteral("--mode"), QStringLiteral("Update")}},
        {QStringLiteral("update-manager"), {}},
    };
    return list;
}

const QStringList& PackageManagerUpdater::packageManagers()
{
    // The distributions' own front ends first: a system with apt also has dpkg, and one with
    // dnf often keeps yum as a name for it.
    static const QStringList list{
        QStringLiteral("apt"),    QStringLiteral("dnf"),          QStringLiteral("zypper"),
        QStringLiteral("pacman"), QStringLiteral("xbps-install"), QStringLiteral("apk"),
        QStringLiteral("emerge"), QStringLiteral("eopkg"),        QStringLiteral("yum"),
    };
    return list;
}

PackageManagerUpdater::PackageManagerUpdater(UpdaterDelegate& delegate, Launcher launcher)
    : m_delegate(delegate)
    , m_launcher(std::move(launcher))
{
}

UpdateCheck PackageManagerUpdater::checkForUpdates()
{
    for (const Tool& tool : tools()) {
        const QString path = m_launcher.findExecutable(tool.program);
        if (path.isEmpty())
            continue;
        // A tool that is found but does not start is logged and the next one tried, so one broken
        // installation does not end the search.
        if (m_launcher.startDetached(path, tool.arguments))
            return UpdateCheck{.handedOver = true, .packageManager = {}};
        Log::app().error("could not open %{public}s", tool.program);
    }
    Log::app().info("updates come from the system's package manager");
    for (const QString& manager : packageManagers()) {
        // The command is only looked for, not run. Order decides: where both apt and dnf are
        // found, apt is reported.
        if (!m_launcher.findExecutable(manager).isEmpty())
            return UpdateCheck{.handedOver = false, .packageManager = manager};
    }
    return {};
}

} // namespace zelk
