/*
 * These tests run the login item against a temporary folder tree holding a stand-alone executable,
 * a link to it and, once registered, a desktop entry. Status is worked out from the files on disk:
 * the entry's keys, the program its Exec line names and whether the executable exists. Registering
 * writes the entry and unregistering removes it. The Exec tests check quoting and reading back as
 * a pair, since status depends on both agreeing. The settings test replaces process launching with
 * a callback that records the command.
 */
#include "Platform/LoginItem/AutostartLoginItem.h"
#include "TestFiles.h"
#include "TextPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::readFile;
using test::writeFile;

class AutostartTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    // SetUp does not make this folder, so the first registration has to create it along with its
    // parent.
    QString autostart() const { return root.path() + QStringLiteral("/config/autostart"); }
    QString executable() const { return root.path() + QStringLiteral("/bin/zelk"); }
    QString entry() const { return autostart() + QStringLiteral("/org.zelk.ZELK.desktop"); }
    // Another name of the executable.
    QString link() const { return root.path() + QStringLiteral("/zelk-link"); }

    // The executable must exist before any status check, because a missing one is reported as
    // notFound whatever the entry says. The link gives it a second path for the symbolic link row.
    void SetUp() override
    {
        QDir().mkpath(root.path() + QStringLiteral("/bin"));
        writeFile(executable(), "#!/bin/sh\n");
        ASSERT_TRUE(QFile::link(executable(), link()));
    }
};

TEST_F(AutostartTest, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    AutostartLoginItem item(autostart(), executable());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(item.filePath(), entry());

    item.register_();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_EQ(readFile(entry()), "[Desktop Entry]\nType=Application\nName=ZELK\nExec=\"" + executable().toUtf8()
                                     + "\"\nTerminal=false\n");

    item.unregister();
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // A second removal must not throw; an exception here would fail the test.
    item.unregister(); // nothing to remove is no failure
}

TEST_F(AutostartTest, StatusFollowsTheEntryAndTheExecutable)
{
    struct Row {
        const char* name;
        // nullopt means no file at all, which is different from a file with empty content.
        std::optional<QByteArray> content;
        LoginItemStatus expected;
    };
    // The same program in two spellings: exec has the quoted form that registering writes,
    // plainPath the bare path another tool might write.
    const QByteArray exec = "Exec=" + AutostartLoginItem::execValue(executable()).toUtf8() + "\n";
    const QByteArray plainPath = "Exec=" + executable().toUtf8() + "\n";
    const QByteArray group = "[Desktop Entry]\n";
    // An entry counts as enabled when the main group's Exec starts our executable and no key in
    // that group switches it off. Keys may stand before or after Exec, with spaces around the
    // equals sign or a CRLF ending, and the same keys in other groups are ignored. The program
    // must match as a whole: a path ending in -old, a bare name, or our path as an argument of env
    // does not count.
    const Row rows[] = {
        {"no entry", std::nullopt, LoginItemStatus::notRegistered},
        {"our entry", group + exec, LoginItemStatus::enabled},
        {"our path unquoted, with arguments", group + "Exec=" + executable().toUtf8() + " --flag %U\n",
         LoginItemStatus::enabled},
        {"our path through a symbolic link", group + "Exec=" + link().toUtf8() + "\n", LoginItemStatus::enabled},
        {"hidden", group + exec + "Hidden=true\n", LoginItemStatus::notRegistered},
        {"hidden with spaces", group + "Hidden = true\r\n" + exec, LoginItemStatus::notRegistered},
        {"not hidden", group + "Hidden=false\n" + exec, LoginItemStatus::enabled},
        {"hidden in another group", group + exec + "[Desktop Action x]\nHidden=true\n", LoginItemStatus::enabled},
        {"switched off by the desktop", group + exec + "X-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::notRegistered},
        {"switched off as 0", group + "X-GNOME-Autostart-enabled=0\n" + exec, LoginItemStatus::notRegistered},
        {"switched on by the desktop", group + plainPath + "X-GNOME-Autostart-enabled=true\n",
         LoginItemStatus::enabled},
        {"switched off in another group", group + exec + "[Other]\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::enabled},
        {"another program", group + "Exec=/usr/bin/other\n", LoginItemStatus::notRegistered},
        {"our name without a path", group + "Exec=zelk\n", LoginItemStatus::notRegistered},
        {"our path as an argument of another program", group + "Exec=/usr/bin/env " + executable().toUtf8() + "\n",
         LoginItemStatus::notRegistered},
        {"a longer path", group + "Exec=" + executable().toUtf8() + "-old\n", LoginItemStatus::notRegistered},
        {"no Exec", group + "Type=Application\n", LoginItemStatus::notRegistered},
        {"Exec outside the main group", QByteArray("[Other]\n") + exec, LoginItemStatus::notRegistered},
    };
    // One item serves all rows, so status has to read the file afresh at each call instead of
    // remembering an answer.
    AutostartLoginItem item(autostart(), executable());
    QDir().mkpath(autostart());
    for (const Row& row : rows) {
        // Clears the previous row's file; without this the nullopt case would depend on its place
        // in the table.
        QFile::remove(entry());
        if (row.content)
            writeFile(entry(), *row.content);
        EXPECT_EQ(item.status(), row.expected) << row.name;
    }

    // With the program gone, registering is refused too, as the entry would start nothing.
    QFile::remove(executable());
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    EXPECT_THROW(item.register_(), LoginItemError);
}

TEST(AutostartExec, TheProgramIsReadBackFromWhatIsWritten)
{
    struct Row {
        QString value;
        std::optional<QString> program;
    };
    // Backslash escapes are resolved before the value is split into words. So \s outside quotes
    // becomes a space that ends the program at /opt/my, while inside quotes it stays part of the
    // path. An unclosed quote or a blank value names no program.
    const Row rows[] = {
        {QStringLiteral("/usr/bin/zelk"), QStringLiteral("/usr/bin/zelk")},
        {QStringLiteral("/usr/bin/zelk --x \"y z\""), QStringLiteral("/usr/bin/zelk")},
        {QStringLiteral("\"/opt/my apps/zelk\" %U"), QStringLiteral("/opt/my apps/zelk")},
        {QStringLiteral("/opt/my\\sapps/zelk"), QStringLiteral("/opt/my")},
        {QStringLiteral("\"/opt/my\\sapps/zelk\""), QStringLiteral("/opt/my apps/zelk")},
        {QStringLiteral("\"/opt/unclosed"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AutostartLoginItem::execProgram(row.value), row.program) << row.value.toStdString();

    // Whatever path is written, the same path is read back.
    for (const QString& path : {QStringLiteral("/usr/bin/zelk"), QStringLiteral("/opt/my apps/zelk"),
                                QStringLiteral("/a\"b"), QStringLiteral("/a$b`c"), QStringLiteral("/a\\b"),
                                QStringLiteral("/a\\sb"), QStringLiteral("/100%/zelk"), QStringLiteral("/100%%/zelk"),
                                QStringLiteral("/a\nb\tc\r"), QStringLiteral("/home/ёжик/zelk")})
        EXPECT_EQ(AutostartLoginItem::execProgram(AutostartLoginItem::execValue(path)), path) << path.toStdString();
}

TEST_F(AutostartTest, RegisterRewritesAnEntryThatDoesNotStartUs)
{
    const QByteArray exec = "Exec=" + AutostartLoginItem::execValue(executable()).toUtf8() + "\n";
    // Three entries that are not ours to start, each for another reason: hidden, switched off by
    // the desktop, and pointing at another program.
    const QByteArray rows[] = {
        "[Desktop Entry]\nExec=old\nHidden=true\n",
        "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n",
        "[Desktop Entry]\nExec=/usr/bin/other\n",
    };
    AutostartLoginItem item(autostart(), executable());
    QDir().mkpath(autostart());
    for (const QByteArray& content : rows) {
        writeFile(entry(), content);
        // Guards the premise: if the entry already counted as enabled, the check after registering
        // would prove nothing.
        ASSERT_EQ(item.status(), LoginItemStatus::notRegistered) << content.constData();
        item.register_();
        EXPECT_EQ(item.status(), LoginItemStatus::enabled) << content.constData();
        // The file is replaced whole, not patched, so old keys such as Hidden cannot survive and
        // switch the new entry off.
        EXPECT_EQ(readFile(entry()), AutostartLoginItem::desktopEntry(executable())) << content.constData();
    }
}

TEST_F(AutostartTest, FailuresBecomeErrorsThatNameThePath)
{
    // A regular file where the autostart folder must be.
    writeFile(root.path() + QStringLiteral("/config"), "plain");
    // Building the item does not throw even though its folder cannot be made; the failure comes
    // from register_.
    AutostartLoginItem blocked(autostart(), executable());
    // A try block is used instead of EXPECT_THROW because the message has to be inspected.
    try {
        blocked.register_();
        ADD_FAILURE() << "register succeeded";
    } catch (const LoginItemError& error) {
        EXPECT_TRUE(error.localizedDescription().contains(autostart())) << error.localizedDescription().toStdString();
    }

    // A folder where the entry must be.
    QFile::remove(root.path() + QStringLiteral("/config"));
    // The entry becomes a directory with a child in it, so it can neither be overwritten as a file
    // nor removed as an empty folder.
    QDir().mkpath(entry() + QStringLiteral("/inside"));
    AutostartLoginItem item(autostart(), executable());
    EXPECT_THROW(item.register_(), LoginItemError);
    EXPECT_THROW(item.unregister(), LoginItemError);
    EXPECT_TRUE(QFileInfo(entry()).isDir());
}

TEST(AutostartExec, QuotesThePathAsDesktopEntriesRequire)
{
    struct Row {
        QString path;
        QString expected;
    };
    // Two layers of escaping apply. A quote, dollar, backtick or backslash first gets a backslash
    // for the quoted argument, then each backslash is doubled for the desktop file's string
    // format. So one backslash in the path becomes four in the file, and a quote is preceded by
    // two. A percent sign is doubled so it is not read as a field code, while newline and tab need
    // just the string layer: \n and \t.
    const Row rows[] = {
        {QStringLiteral("/usr/bin/zelk"), QStringLiteral("\"/usr/bin/zelk\"")},
        {QStringLiteral("/opt/my apps/zelk"), QStringLiteral("\"/opt/my apps/zelk\"")},
        {QStringLiteral("/a\"b"), QStringLiteral("\"/a\\\\\"b\"")},
        {QStringLiteral("/a$b`c"), QStringLiteral("\"/a\\\\$b\\\\`c\"")},
        {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"")},
        {QStringLiteral("/100%/zelk"), QStringLiteral("\"/100%%/zelk\"")},
        {QStringLiteral("/a\nb\tc"), QStringLiteral("\"/a\\nb\\tc\"")},
        {QStringLiteral("/home/ёжик/zelk"), QStringLiteral("\"/home/ёжик/zelk\"")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AutostartLoginItem::execValue(row.path), row.expected) << row.path.toStdString();
}

TEST(AutostartSettings, OpensTheKnownDesktopsPageWithoutAShell)
{
    struct Row {
        const char* desktop;
        QStringList command;
    };
    // The variable can be a colon-separated list, as in ubuntu:GNOME, and lower-case xfce is
    // matched too. An empty command means nothing is started: the text picks a row from known
    // desktops and never becomes part of a command.
    const Row rows[] = {
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_autostart")}},
        {"ubuntu:GNOME", {QStringLiteral("gnome-session-properties")}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-settings"), QStringLiteral("startup")}},
        {"xfce", {QStringLiteral("xfce4-session-settings")}},
        {"MATE", {QStringLiteral("mate-session-properties")}},
        {"LXQt", {QStringLiteral("lxqt-config-session")}},
        {"sway", {}},
        {"", {}},
        {"; rm -rf /", {}},
    };
    for (const Row& row : rows) {
        qputenv("XDG_CURRENT_DESKTOP", row.desktop);
        // Declared inside the loop, so a desktop that starts nothing is compared with an empty
        // list and not with the last row's command.
        QStringList started;
        // Neither path exists, which shows that opening the settings page does not depend on the
        // entry or the executable.
        AutostartLoginItem item(QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent/zelk"),
                                [&started](const QString& program, const QStringList& arguments) {
                                    started = QStringList{program} + arguments;
                                    return true;
                                });
        item.openSystemSettings();
        EXPECT_EQ(started, row.command) << row.desktop;
    }
    // The environment belongs to the whole process, so the last row's value must not leak into
    // later tests.
    qunsetenv("XDG_CURRENT_DESKTOP");
}

} // namespace
} // namespace zelk
