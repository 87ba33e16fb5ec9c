/*
 * Runs one update check per table row against an imagined machine and compares what came of it.
 * The two launcher callbacks take the place of looking a program up and starting it, so the row
 * alone decides which programs exist and which of them start. The result of the check, the
 * recorded command line and the captured log lines are then held against the row. Log capture,
 * launch list and updater are made anew for each row, so nothing carries over.
 */
#include "Platform/Updater/PackageManagerUpdater.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

class NoDelegate final : public UpdaterDelegate {
public:
    bool willInstallUpdateOnQuit(Updater&, const UpdateItem&, std::function<void()>) override { return false; }
};

TEST(PackageManagerUpdaterTest, aCheckOpensTheFirstInstalledUpdateToolOrNamesThePackageManager)
{
    struct Case {
        const char* name;
        QStringList installed;
        QStringList startable;
        QString expectedLaunch; // "path arguments…"; empty: nothing started
        QString expectedLog;
        QString expectedManager; // named when no tool took the check over
    };
    // The lookup only answers whether a name is in the installed list, so the updater cannot see
    // the list's order. The Fedora row gives yum before dnf and still expects dnf: the preference
    // is the updater's own.
    const Case cases[] = {
        {"GNOME", {QStringLiteral("gnome-software"), QStringLiteral("plasma-discover")},
         {QStringLiteral("gnome-software"), QStringLiteral("plasma-discover")},
         QStringLiteral("/usr/bin/gnome-software --mode=updates"), {}, {}},
        {"KDE", {QStringLiteral("plasma-discover")}, {QStringLiteral("plasma-discover")},
         QStringLiteral("/usr/bin/plasma-discover --mode Update"), {}, {}},
        {"Ubuntu", {QStringLiteral("update-manager")}, {QStringLiteral("update-manager")},
         QStringLiteral("/usr/bin/update-manager"), {}, {}},
        {"first fails to start", {QStringLiteral("gnome-software"), QStringLiteral("update-manager")},
         {QStringLiteral("update-manager")}, QStringLiteral("/usr/bin/update-manager"),
         QStringLiteral("app error: could not open gnome-software"), {}},
        {"none", {}, {}, {}, QStringLiteral("app info: updates come from the system's package manager"), {}},
        {"Debian without a tool", {QStringLiteral("apt"), QStringLiteral("dnf")}, {}, {},
         QStringLiteral("app info: updates come from the system's package manager"), QStringLiteral("apt")},
        {"Fedora without a tool", {QStringLiteral("yum"), QStringLiteral("dnf")}, {}, {},
         QStringLiteral("app info: updates come from the system's package manager"), QStringLiteral("dnf")},
        {"Arch without a tool", {QStringLiteral("pacman")}, {}, {},
         QStringLiteral("app info: updates come from the system's package manager"), QStringLiteral("pacman")},
        {"a tool beside apt", {QStringLiteral("apt"), QStringLiteral("update-manager")},
         {QStringLiteral("update-manager")}, QStringLiteral("/usr/bin/update-manager"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        QStringList launched;
        PackageManagerUpdater::Launcher launcher{
            [&](const QString& program) {
                return c.installed.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
            },
            [&](const QString& path, const QStringList& arguments) {
                // The updater passes the full path that the lookup gave it, while the rows hold
                // bare names. Section -1 is the part after the last slash, so
                // "/usr/bin/update-manager" is looked up as "update-manager".
                if (!c.startable.contains(path.section(u'/', -1)))
                    return false;
                // Only successful starts are recorded. In "first fails to start" gnome-software
                // therefore leaves no entry here and shows up in the log alone.
                launched << (QStringList{path} + arguments).join(u' ');
                return true;
            },
        };
        NoDelegate delegate;
        PackageManagerUpdater updater(delegate, launcher);
        const UpdateCheck check = updater.checkForUpdates();
        EXPECT_EQ(check.handedOver, !c.expectedLaunch.isEmpty());
        EXPECT_EQ(check.packageManager, c.expectedManager);
        // The whole list is compared, so a second tool started after the first would fail the row
        // too.
        EXPECT_EQ(launched, c.expectedLaunch.isEmpty() ? QStringList() : QStringList{c.expectedLaunch});
        EXPECT_EQ(logs.lines(), c.expectedLog.isEmpty() ? QStringList() : QStringList{c.expectedLog});
    }
}

} // namespace
} // namespace zelk
