// The desktop entry that scripts/install-desktop-entry writes: its Exec line quotes the
// program only where the desktop-entry format requires it, and xdg-open on a generic desktop
// hands a "zelk:" link to the installed program; the `zelk` command in ~/.local/bin runs the
// program and never replaces a file of the user's own.

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::readFile;
using test::writeFile;

// A desktop session of nobody's desktop in a temporary home: xdg-open and xdg-mime take their
// generic paths.
class DesktopEntryTest : public ::testing::Test {
protected:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER", "XDG_DATA_DIRS"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("system")));
        // xdg-open only looks for a handler where a display is named; none is opened.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
        return env;
    }

    // Runs a program to its end; its exit code (-1 when it did not run or end).
    int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (output)
            *output = process.readAll();
        return process.exitCode();
    }

    // A stand-in for zelk in `folder` (made under the home) that writes its arguments beside itself.
    QString fakeProgram(const QString& folder)
    {
        const QString directory = home.filePath(folder);
        EXPECT_TRUE(QDir().mkpath(directory));
        const QString program = directory + QStringLiteral("/zelk");
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return program;
    }

    // The Exec line of the installed entry.
    QString execLine()
    {
        const QString entry = home.filePath(QStringLiteral("data/applications/org.zelk.ZELK.desktop"));
        for (const QString& line : QString::fromUtf8(readFile(entry)).split(u'\n')) {
            if (line.startsWith(QStringLiteral("Exec=")))
                return line;
        }
        return {};
    }

    QTemporaryDir home;
};

TEST_F(DesktopEntryTest, theExecLineQuotesOnlyWhatTheFormatReserves)
{
    struct Row {
        const char* folder;
        const char* exec; // with <home> for the temporary home
    };
    const Row rows[] = {
        {"bin", "Exec=<home>/bin/zelk %u"},
        {"a=b,c+d@e", "Exec=<home>/a=b,c+d@e/zelk %u"},
        {"100%", "Exec=<home>/100%%/zelk %u"},
        {"with space", "Exec=\"<home>/with space/zelk\" %u"},
        {"cost$1", "Exec=\"<home>/cost\\\\$1/zelk\" %u"},
        {"say\"hi\"", "Exec=\"<home>/say\\\\\"hi\\\\\"/zelk\" %u"},
        {"back\\slash", "Exec=\"<home>/back\\\\\\\\slash/zelk\" %u"},
        {"tick`s", "Exec=\"<home>/tick\\\\`s/zelk\" %u"},
        {"semi;colon", "Exec=\"<home>/semi;colon/zelk\" %u"},
        {"it's 50% (ok)", "Exec=\"<home>/it's 50%% (ok)/zelk\" %u"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const QString program = fakeProgram(QString::fromUtf8(row.folder));
        QByteArray output;
        ASSERT_EQ(run(QStringLiteral("bash"), {QStringLiteral(ZELK_INSTALL_DESKTOP_ENTRY), program}, &output), 0)
            << output.toStdString();
        EXPECT_EQ(execLine(), QString::fromUtf8(row.exec).replace(QStringLiteral("<home>"), home.path()));
    }
}

TEST_F(DesktopEntryTest, xdgOpenHandsTheLinkToTheInstalledProgram)
{
    const QString program = fakeProgram(QStringLiteral("bin"));
    ASSERT_EQ(run(QStringLiteral("bash"), {QStringLiteral(ZELK_INSTALL_DESKTOP_ENTRY), program}), 0);

    QByteArray output;
    EXPECT_EQ(run(QStringLiteral("xdg-open"), {QStringLiteral("zelk://clear")}, &output), 0) << output.toStdString();
    EXPECT_EQ(readFile(home.filePath(QStringLiteral("bin/arguments"))), "zelk://clear\n") << output.toStdString();
}

TEST_F(DesktopEntryTest, theZelkCommandRunsTheInstalledProgram)
{
    enum class Before { nothing, linkToAnotherBuild, danglingLink, usersOwnProgram };
    struct Row {
        const char* name;
        Before before;
        bool installed; // else the user's own file stays
    };
    const Row rows[] = {
        {"first install", Before::nothing, true},
        {"after another build", Before::linkToAnotherBuild, true},
        {"over a dangling link", Before::danglingLink, true},
        {"beside the user's own zelk", Before::usersOwnProgram, false},
    };
    const QString bin = home.filePath(QStringLiteral(".local/bin"));
    const QString command = bin + QStringLiteral("/zelk");
    const QByteArray usersOwn = "#!/bin/sh\necho mine\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(home.filePath(QStringLiteral(".local"))).removeRecursively();
        switch (row.before) {
        case Before::nothing:
            break;
        case Before::linkToAnotherBuild:
            ASSERT_TRUE(QDir().mkpath(bin));
            ASSERT_TRUE(QFile::link(fakeProgram(QStringLiteral("old")), command));
            break;
        case Before::danglingLink:
            ASSERT_TRUE(QDir().mkpath(bin));
            ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("gone/zelk")), command));
            break;
        case Before::usersOwnProgram:
            ASSERT_TRUE(QDir().mkpath(bin));
            writeFile(command, usersOwn);
            break;
        }
        const QString program = fakeProgram(QStringLiteral("build"));
        QByteArray output;
        ASSERT_EQ(run(QStringLiteral("bash"), {QStringLiteral(ZELK_INSTALL_DESKTOP_ENTRY), program}, &output), 0)
            << output.toStdString();

        if (!row.installed) {
            EXPECT_FALSE(QFileInfo(command).isSymLink());
            EXPECT_EQ(readFile(command), usersOwn);
            EXPECT_TRUE(output.contains("not installed")) << output.toStdString();
            continue;
        }
        EXPECT_EQ(QFileInfo(command).symLinkTarget(), program);
        // Found on the PATH by its name alone, as a terminal finds it.
        EXPECT_EQ(run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("PATH=%1:$PATH zelk --from-terminal").arg(bin)},
                      &output),
                  0)
            << output.toStdString();
        // The stand-in writes beside the name it was started by, the command's.
        EXPECT_EQ(readFile(bin + QStringLiteral("/arguments")), "--from-terminal\n");
    }
}

} // namespace
} // namespace zelk
