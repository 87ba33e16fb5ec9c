#include "Platform/LoginItem/AutostartLoginItem.h"
#include "TestFiles.h"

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
    QString autostart() const { return root.path() + QStringLiteral("/config/autostart"); }
    QString executable() const { return root.path() + QStringLiteral("/bin/zelk"); }
    QString entry() const { return autostart() + QStringLiteral("/org.zelk.ZELK.desktop"); }

    void SetUp() override
    {
        QDir().mkpath(root.path() + QStringLiteral("/bin"));
        writeFile(executable(), "#!/bin/sh\n");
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
    item.unregister(); // nothing to remove is no failure
}

TEST_F(AutostartTest, StatusFollowsTheEntryAndTheExecutable)
{
    struct Row {
        const char* name;
        std::optional<QByteArray> content;
        LoginItemStatus expected;
    };
    const Row rows[] = {
        {"no entry", std::nullopt, LoginItemStatus::notRegistered},
        {"plain entry", QByteArray("[Desktop Entry]\nExec=zelk\n"), LoginItemStatus::enabled},
        {"hidden", QByteArray("[Desktop Entry]\nExec=zelk\nHidden=true\n"), LoginItemStatus::notRegistered},
        {"hidden with spaces", QByteArray("[Desktop Entry]\nHidden = true\r\n"), LoginItemStatus::notRegistered},
        {"not hidden", QByteArray("[Desktop Entry]\nHidden=false\n"), LoginItemStatus::enabled},
        {"hidden in another group", QByteArray("[Desktop Entry]\nExec=zelk\n[Desktop Action x]\nHidden=true\n"),
         LoginItemStatus::enabled},
    };
    AutostartLoginItem item(autostart(), executable());
    QDir().mkpath(autostart());
    for (const Row& row : rows) {
        QFile::remove(entry());
        if (row.content)
            writeFile(entry(), *row.content);
        EXPECT_EQ(item.status(), row.expected) << row.name;
    }

    QFile::remove(executable());
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    EXPECT_THROW(item.register_(), LoginItemError);
}

TEST_F(AutostartTest, RegisterReplacesAHiddenEntry)
{
    QDir().mkpath(autostart());
    writeFile(entry(), "[Desktop Entry]\nExec=old\nHidden=true\n");
    AutostartLoginItem item(autostart(), executable());
    item.register_();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_FALSE(readFile(entry()).contains("Hidden"));
}

TEST_F(AutostartTest, FailuresBecomeErrorsThatNameThePath)
{
    // A regular file where the autostart folder must be.
    writeFile(root.path() + QStringLiteral("/config"), "plain");
    AutostartLoginItem blocked(autostart(), executable());
    try {
        blocked.register_();
        ADD_FAILURE() << "register succeeded";
    } catch (const LoginItemError& error) {
        EXPECT_TRUE(error.localizedDescription().contains(autostart())) << error.localizedDescription().toStdString();
    }

    // A folder where the entry must be.
    QFile::remove(root.path() + QStringLiteral("/config"));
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
        QStringList started;
        AutostartLoginItem item(QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent/zelk"),
                                [&started](const QString& program, const QStringList& arguments) {
                                    started = QStringList{program} + arguments;
                                    return true;
                                });
        item.openSystemSettings();
        EXPECT_EQ(started, row.command) << row.desktop;
    }
    qunsetenv("XDG_CURRENT_DESKTOP");
}

} // namespace
} // namespace zelk
