/*
 * Checks the controller behind the launch-at-login switch, which holds the login item's status
 * from construction on and reads it again on refresh and after requests. On a first launch it may
 * register the program by itself, depending on a stored flag, the data folder and the held status.
 * A fake service, whose status and error the tests set by hand, plays the system, except in the
 * test that works on a real autostart file in a temporary folder.
 */
#include "FakeLoginItem.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "Platform/LoginItem/AutostartLoginItem.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/History/RunLog.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::FakeLoginItem;

struct Announcements {
    explicit Announcements(LaunchAtLogin& controller)
    {
        QObject::connect(&controller, &LaunchAtLogin::statusChanged, &context, [this] { ++status; });
        QObject::connect(&controller, &LaunchAtLogin::failureChanged, &context, [this] { ++failure; });
    }
    // Receiver of both connections, so they end together with the counters their lambdas write to.
    QObject context;
    int status = 0;
    int failure = 0;
};

class LaunchAtLoginTest : public ::testing::Test {
protected:
    // An existing data folder counts as earlier use, so one left by another test would suppress
    // the first-launch default.
    void SetUp() override { QDir(RunLog::directoryPath()).removeRecursively(); }

    FakeLoginItem service;
    InMemoryDefaults defaults;
    test::LogCapture log;

    // No value means the default was never applied, which is not the same as a stored false.
    std::optional<bool> flag() const { return defaults.boolean(LaunchAtLogin::kFirstLaunchDefaultApplied); }
};

TEST(LaunchAtLoginDecision, EnablesOnlyAFreshUnregisteredInstallation)
{
    struct Row {
        bool defaultApplied;
        bool hasPriorUse;
        LoginItemStatus status;
        bool expected;
    };
    // The first row is the only one that enables. The next five each change a single condition of
    // it, so every condition is shown to block on its own.
    const Row rows[] = {
        {false, false, LoginItemStatus::notRegistered, true},
        {true, false, LoginItemStatus::notRegistered, false},
        {false, true, LoginItemStatus::notRegistered, false},
        {false, false, LoginItemStatus::enabled, false},
        {false, false, LoginItemStatus::requiresApproval, false},
        {false, false, LoginItemStatus::notFound, false},
        {true, true, LoginItemStatus::enabled, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaunchAtLogin::shouldEnableOnFirstLaunch(row.defaultApplied, row.hasPriorUse, row.status),
                  row.expected)
            << row.defaultApplied << row.hasPriorUse << int(row.status);
}

TEST_F(LaunchAtLoginTest, AFreshInstallationRegistersOnceAndNeverAgain)
{
    {
        // The scope plays one run of the program: the controller ends with it, while the service
        // and the defaults live on as the lasting state.
        LaunchAtLogin controller(service, defaults);
        controller.applyFirstLaunchDefault();
        EXPECT_EQ(flag(), true);
        EXPECT_EQ(service.registerCount(), 1);
        EXPECT_TRUE(controller.isEnabled());
        EXPECT_FALSE(controller.failure().has_value());
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("app info: first launch - registering as a login item")});
    }
    // The next launch: the user turned it off meanwhile; the default stays applied.
    service.currentStatus = LoginItemStatus::notRegistered;
    LaunchAtLogin nextLaunch(service, defaults);
    nextLaunch.applyFirstLaunchDefault();
    EXPECT_EQ(service.registerCount(), 1);
    // Applying the default must not create the data folder, which would count as earlier use.
    EXPECT_FALSE(RunLog::directoryExists());
}

TEST_F(LaunchAtLoginTest, AFailedAutomaticRegistrationIsLoggedButNotShown)
{
    service.failWith = QStringLiteral("no autostart folder");
    LaunchAtLogin controller(service, defaults);
    Announcements heard(controller);
    controller.applyFirstLaunchDefault();

    // The flag is stored although the registration failed, so the automatic attempt is not
    // repeated at the next launch.
    EXPECT_EQ(flag(), true);
    EXPECT_FALSE(controller.failure().has_value());
    EXPECT_EQ(controller.status(), LoginItemStatus::notRegistered);
    // The first record is the first-launch notice, the second the error. The log is the only
    // trace, since failure() stays empty for an attempt the user did not ask for.
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[1].level, LogLevel::error);
    EXPECT_EQ(log.records()[1].revealed, QStringLiteral("launch at login register failed: no autostart folder"));
}

TEST_F(LaunchAtLoginTest, NoDefaultWhenTheDataFolderExistsOrTheItemIsNotPlainlyUnregistered)
{
    QDir().mkpath(RunLog::directoryPath());
    {
        LaunchAtLogin controller(service, defaults);
        controller.applyFirstLaunchDefault();
    }
    // With the folder gone, only the status can hold the default back in the rounds that follow.
    QDir(RunLog::directoryPath()).removeRecursively();
    for (LoginItemStatus status :
         {LoginItemStatus::enabled, LoginItemStatus::requiresApproval, LoginItemStatus::notFound}) {
        service.currentStatus = status;
        LaunchAtLogin controller(service, defaults);
        controller.applyFirstLaunchDefault();
    }
    EXPECT_EQ(service.registerCount(), 0);
    // No flag is stored when the default does not apply, so a later launch decides afresh.
    EXPECT_FALSE(flag().has_value());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(LaunchAtLoginTest, TheDefaultDecidesOnTheHeldStatusWithoutAskingAgain)
{
    LaunchAtLogin controller(service, defaults); // reads notRegistered
    service.currentStatus = LoginItemStatus::enabled;
    controller.applyFirstLaunchDefault();
    EXPECT_EQ(flag(), true);
    // set(true) found it enabled already: no request, only a refresh.
    EXPECT_EQ(service.registerCount(), 0);
    EXPECT_TRUE(controller.isEnabled());
}

TEST_F(LaunchAtLoginTest, TurningOnWhileEnabledOnlyClearsTheFailureAndRefreshes)
{
    LaunchAtLogin controller(service, defaults);
    service.failWith = QStringLiteral("denied");
    // A refused turn-off plants the failure that the later turn-on has to clear.
    controller.setEnabled(false);
    ASSERT_EQ(controller.failure(), QStringLiteral("denied"));
    service.failWith.reset();
    service.currentStatus = LoginItemStatus::enabled;

    controller.setEnabled(true);
    EXPECT_EQ(service.registerCount(), 0);
    EXPECT_FALSE(controller.failure().has_value());
    EXPECT_TRUE(controller.isEnabled());
}

TEST_F(LaunchAtLoginTest, AnAutostartEntryThatStartsNothingOfOursShowsOffAndIsRewrittenWhenTurnedOn)
{
    QTemporaryDir root;
    const QString executable = root.filePath(QStringLiteral("zelk"));
    test::writeFile(executable, "#!/bin/sh\n");
    const QString folder = root.filePath(QStringLiteral("autostart"));
    ASSERT_TRUE(QDir().mkpath(folder));
    AutostartLoginItem item(folder, executable);
    const QByteArray ours = AutostartLoginItem::desktopEntry(executable);
    // Two entries that do not start this program: our own, switched off by the GNOME key, and one
    // that runs something else.
    const QByteArray rows[] = {
        ours + "X-GNOME-Autostart-enabled=false\n",
        "[Desktop Entry]\nType=Application\nExec=/usr/bin/another-program\n",
    };
    for (const QByteArray& content : rows) {
        test::writeFile(item.filePath(), content);
        // A new controller for each row, because the status is read from the file at construction.
        LaunchAtLogin controller(item, defaults);
        EXPECT_FALSE(controller.isEnabled()) << content.constData();
        controller.setEnabled(true);
        EXPECT_TRUE(controller.isEnabled()) << content.constData();
        // The file must equal a fresh entry byte for byte, so the old content is replaced and not
        // patched.
        EXPECT_EQ(test::readFile(item.filePath()), ours) << content.constData();
    }
}

TEST_F(LaunchAtLoginTest, TurningOffAlwaysAsksAndReportsItsError)
{
    LaunchAtLogin controller(service, defaults);
    controller.setEnabled(false);
    // The request is sent although the item is already off; turning on, by contrast, is skipped
    // when it is already enabled.
    EXPECT_EQ(service.unregisterCount(), 1);
    EXPECT_TRUE(log.lines().isEmpty());

    service.currentStatus = LoginItemStatus::enabled;
    service.failWith = QStringLiteral("Could not remove the file");
    // The controller still holds the old status, since the fake was changed behind its back.
    controller.refresh();
    controller.setEnabled(false);
    EXPECT_EQ(service.unregisterCount(), 2);
    EXPECT_EQ(controller.failure(), QStringLiteral("Could not remove the file"));
    // The failed removal left the item registered, and the switch shows that real state, not the
    // wish.
    EXPECT_TRUE(controller.isEnabled());
    // The plain log line masks the action word, while the revealed form checked below contains it.
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("app error: launch at login <private> failed: Could not remove the file")});
    EXPECT_EQ(log.records().front().revealed,
              QStringLiteral("launch at login unregister failed: Could not remove the file"));

    service.failWith.reset();
    controller.setEnabled(false);
    EXPECT_FALSE(controller.failure().has_value());
    EXPECT_FALSE(controller.isEnabled());
}

TEST_F(LaunchAtLoginTest, ApprovalAndObserversHearOnlyRealChanges)
{
    LaunchAtLogin controller(service, defaults);
    Announcements heard(controller);
    controller.refresh();
    EXPECT_EQ(heard.status, 0);

    // The registration succeeds but waits for the user's consent, which counts as needing approval
    // and not as enabled.
    service.statusAfterRegister = LoginItemStatus::requiresApproval;
    controller.setEnabled(true);
    EXPECT_TRUE(controller.needsApproval());
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_EQ(heard.status, 1);
    EXPECT_EQ(heard.failure, 0);

    service.failWith = QStringLiteral("x");
    controller.setEnabled(false);
    controller.setEnabled(false);
    // Two attempts fail with the same text, so the failure changes once, from none to "x", and is
    // announced once.
    EXPECT_EQ(heard.failure, 1);
    // The failed requests left the status as it was, so the count stays at the one change made by
    // turning on.
    EXPECT_EQ(heard.status, 1);

    controller.openSystemSettings();
    EXPECT_EQ(service.settingsOpenedCount(), 1);
}

} // namespace
} // namespace zelk
