/*
 * Drives the application's delegate through launch, permission polling, state changes, links,
 * quitting and closing windows, and compares what it asked of its services with exact lists of
 * calls. The fake services record each call by name and give the answers a test sets beforehand.
 * Work that the delegate queues runs only when the test calls drain, and its polling moves only
 * when the test advances the clock, so each test can look at the moment before and after a step.
 */
#include "FakeAppServices.h"
#include "LogCapture.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "RuntimeFixture.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/ZELKApp/AppDelegate.h"

#include <QDir>
#include <QWidget>

namespace zelk {
namespace {

using namespace std::chrono_literals;

class AppDelegateTest : public test::RuntimeTest {
protected:
    AppDelegateTest()
    {
        // The shared settings are made once and keep their defaults for the whole run.
        static InMemoryDefaults defaults;
        Defaults::setStandard(&defaults);
    }

    // Keeps the lines of the app category alone, so that what other parts log cannot upset the
    // exact comparisons.
    QStringList appLines() const
    {
        QStringList lines;
        for (const QString& line : log.lines()) {
            if (line.startsWith(QStringLiteral("app ")))
                lines << line;
        }
        return lines;
    }

    // The order matters: the delegate works on the services it is given, so they are made before
    // it and destroyed after it.
    test::LogCapture log;
    test::FakeAppServices services;
    AppDelegate delegate{services};
};

TEST_F(AppDelegateTest, launchRunsEachStepInOrderAndTheEngineAfterTheAvailability)
{
    // Without this the check of the login item step further down would prove nothing: the folder
    // could be left from an earlier run.
    ASSERT_FALSE(QDir(RunLog::directoryPath()).exists());
    delegate.applicationDidFinishLaunching();
    // The whole list is compared, so an additional call fails as well. No accessibility call is in
    // it, because the first activation succeeds.
    EXPECT_EQ(services.calls, (QStringList{QStringLiteral("accessory"), QStringLiteral("applyFirstLaunchDefault"),
                                           QStringLiteral("configureUpdater"), QStringLiteral("recoverDuckedAudio"),
                                           QStringLiteral("makeHud"), QStringLiteral("activate"),
                                           QStringLiteral("observeState")}));
    // An empty optional would mean that the step never ran; false means that it ran while there
    // was no data folder yet.
    EXPECT_EQ(services.dataFolderAtLoginItemStep, std::optional<bool>(false));
    EXPECT_FALSE(delegate.isRetryingActivation());
    // The key is no secret: the ready line names it.
    EXPECT_EQ(appLines(), (QStringList{QStringLiteral("app info: ZELK ready - hold ")
                                           + Settings::shared().pushToTalkKey().displayName()
                                           + QStringLiteral(" to dictate"),
                                       QStringLiteral("app info: interface language: system → en")}));

    // The availability refresh and the engine's preparation run after the launch, in a task.
    services.calls.clear();
    // The list was cleared after the launch, so it holds only what the queued task does, and in
    // which order.
    drain();
    EXPECT_EQ(services.calls,
              (QStringList{QStringLiteral("refreshAppleAvailability"), QStringLiteral("prepareSelectedEngine")}));
}

TEST_F(AppDelegateTest, withoutAccessibilityItPromptsOnceAndArmsTheKeyWhenThePermissionComes)
{
    // The two answers are separate in the fake: one is whether the key could be armed, the other
    // whether the permission is there.
    services.activates = false;
    services.accessibility = false;
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(services.calls.count(QStringLiteral("promptForAccessibility")), 1);
    EXPECT_TRUE(delegate.isRetryingActivation());

    // Three polls without the permission must not try to arm the key: the count stays at the
    // launch's single attempt.
    for (int tick = 0; tick < 3; ++tick)
        advance(1s);
    EXPECT_EQ(services.calls.count(QStringLiteral("activate")), 1) << "armed before the permission came";
    EXPECT_FALSE(appLines().contains(QStringLiteral("app info: Accessibility granted - hotkey armed")));

    services.accessibility = true;
    services.activates = true;
    advance(1s);
    // One attempt at launch and one on the first poll that finds the permission.
    EXPECT_EQ(services.calls.count(QStringLiteral("activate")), 2);
    EXPECT_TRUE(appLines().contains(QStringLiteral("app info: Accessibility granted - hotkey armed")));
    EXPECT_FALSE(delegate.isRetryingActivation());
    EXPECT_EQ(services.calls.count(QStringLiteral("promptForAccessibility")), 1);
}

// Having the permission does not mean that the key is armed. The polling may end, and the success
// may be logged, only after an activation that returned true.
TEST_F(AppDelegateTest, aPermissionWhoseArmingStillFailsKeepsPollingQuietly)
{
    services.activates = false;
    services.accessibility = false;
    delegate.applicationDidFinishLaunching();
    drain();
    services.accessibility = true;
    for (int tick = 0; tick < 3; ++tick)
        advance(1s);
    EXPECT_TRUE(delegate.isRetryingActivation());
    EXPECT_FALSE(appLines().contains(QStringLiteral("app info: Accessibility granted - hotkey armed")));
    // Taken as a baseline, since it does not matter here how many attempts failed. Exactly one
    // more must follow, the one that succeeds.
    const qsizetype attempts = services.calls.count(QStringLiteral("activate"));

    services.activates = true;
    advance(1s);
    EXPECT_EQ(services.calls.count(QStringLiteral("activate")), attempts + 1);
    EXPECT_TRUE(appLines().contains(QStringLiteral("app info: Accessibility granted - hotkey armed")));
    EXPECT_FALSE(delegate.isRetryingActivation());
}

// A state change only queues a step, and that step looks at the state as it is when it runs.
// Several changes before it therefore come to one call on the capsule, for the last of them.
TEST_F(AppDelegateTest, theCapsuleFollowsTheLatestStateOnceTheQueuedStepRuns)
{
    delegate.applicationDidFinishLaunching();
    drain();
    struct Case {
        const char* name;
        QList<DictationState> changes;
        QStringList expected;
    };
    // The rows build on each other: each starts from the state in which the one before it ended.
    // In the third, finishing and idle both arrive before the step, so there is a single dismiss
    // and no present.
    const Case cases[] = {
        {"press", {DictationState::starting}, {QStringLiteral("present")}},
        {"starting to listening presents again", {DictationState::listening}, {QStringLiteral("present")}},
        {"a whole dictation before the step runs", {DictationState::finishing, DictationState::idle},
         {QStringLiteral("dismiss")}},
        {"an error shows the capsule", {DictationState::makeError(QStringLiteral("no"))}, {QStringLiteral("present")}},
        {"back to idle", {DictationState::idle}, {QStringLiteral("dismiss")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.calls.clear();
        for (const DictationState& state : c.changes)
            services.changeState(state);
        // The observer has been notified by now, yet nothing may reach the capsule until the queue
        // is drained.
        EXPECT_TRUE(services.calls.isEmpty()) << "the capsule changed before the queued step";
        drain();
        EXPECT_EQ(services.calls, c.expected);
    }
}

// Deleting the history takes the exact link, in lower case and with at most one slash behind it. A
// longer host, a path that contains the link or another scheme must neither ask nor log.
TEST_F(AppDelegateTest, onlyTheExactClearLinkAsksAndClearsOnConfirmation)
{
    struct Case {
        QString argument;
        bool isClear;
    };
    const Case cases[] = {
        {QStringLiteral("zelk://clear"), true},       {QStringLiteral("zelk://clear/"), true},
        {QStringLiteral("zelk://x"), false},          {QStringLiteral("zelk:"), false},
        {QStringLiteral("zelk:clear"), false},        {QStringLiteral("ZELK://CLEAR"), false},
        {QStringLiteral("zelk://CLEAR"), false},      {QStringLiteral("Zelk://clear"), false},
        {QStringLiteral("other://clear"), false},     {QStringLiteral("zelk://clearer"), false},
        {QStringLiteral("zelk://clear.evil"), false}, {QStringLiteral("/home/user/zelk://clear"), false},
        {QStringLiteral("clear"), false},             {QString(), false},
    };
    // Each link is tried with both answers: a refused one still records the question, but no
    // deletion.
    for (const bool confirms : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.argument.toStdString() + (confirms ? " confirmed" : " refused"));
            services.calls.clear();
            services.confirms = confirms;
            log.clear();
            delegate.openURLs({c.argument});
            QStringList expected;
            if (c.isClear) {
                expected << QStringLiteral("confirm");
                if (confirms)
                    expected << QStringLiteral("clearHistory");
            }
            EXPECT_EQ(services.calls, expected);
            // The line is expected in the refused round too, as it is written before the user is
            // asked.
            EXPECT_EQ(appLines(),
                      c.isClear ? QStringList{QStringLiteral(
                          "app info: zelk://clear received - asking before deleting the history")}
                                : QStringList{});
        }
    }
}

// The foreign link in the middle is passed over without ending the request, and the first deletion
// is finished before the second question is asked.
TEST_F(AppDelegateTest, twoClearLinksInOneRequestAskTwice)
{
    services.confirms = true;
    delegate.openURLs({QStringLiteral("zelk://clear"), QStringLiteral("other://x"), QStringLiteral("zelk://clear")});
    EXPECT_EQ(services.calls, (QStringList{QStringLiteral("confirm"), QStringLiteral("clearHistory"),
                                           QStringLiteral("confirm"), QStringLiteral("clearHistory")}));
}

// Quitting returns a handle that the caller can wait on. The fake's shutdown task hangs on a
// promise, which lets the test hold the output back and see that the handle stays unfinished.
TEST_F(AppDelegateTest, quittingDeactivatesAndEndsOnlyOnceTheOutputIsBack)
{
    delegate.applicationDidFinishLaunching();
    drain();
    services.calls.clear();
    const TaskHandle<void> quit = delegate.applicationWillTerminate();
    // The deactivation starts within the call itself, before anything queued has run.
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("deactivate")});
    // Everything that can run has run after this, so an unfinished handle really waits for the
    // output.
    drain();
    EXPECT_FALSE(quit.isFinished());
    services.outputGivenBack.resolve();
    drain();
    EXPECT_TRUE(quit.isFinished());
}

// No drain follows the closings: the change of policy has to happen while the window closes.
TEST_F(AppDelegateTest, closingTheLastNormalWindowMakesTheApplicationAnAccessoryAgain)
{
    delegate.applicationDidFinishLaunching();
    drain();
    QWidget main;
    QWidget settings;
    // A tool window that stays on top, like the capsule. It stays open to the end and must not
    // count as a normal window.
    QWidget floating(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    main.show();
    settings.show();
    floating.show();

    services.calls.clear();
    main.close();
    EXPECT_EQ(services.calls, QStringList{}) << "the settings window is still open";
    settings.close();
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("accessory")}) << "a floating panel keeps no dock icon";
}

} // namespace
} // namespace zelk
