/*
 * Drives a HotkeyMonitor through fake event taps and a fake workspace, and checks both its
 * immediate verdict on an event (consumed or passed on) and the callbacks that follow. Sending an
 * event returns the verdict at once, but press, release and chord callbacks run only when the
 * queued tasks are drained, so counters are read after a drain unless the delay itself is under
 * test. The cases cover plain holds, chords, missed or late releases, workspace interruptions,
 * disabled taps, a refused tap, and cleanup on stop or destruction.
 */
#include "ZELK/Core/HotkeyMonitor.h"

#include "FakeEventTap.h"
#include "FakeWorkspace.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::FakeEventTaps;
using test::FakeWorkspace;

constexpr quint32 kFlagsChanged = TapEventType::flagsChanged;
constexpr qint64 kLeftOption = 58;
// Both values share 0x80000 and differ only in the low bit, so the shared bit alone cannot tell
// left from right. With both keys held the flags are 0x80060; after the left one goes up they are
// 0x80040.
constexpr quint64 kLeftOptionFlags = 0x20 | 0x80000;
constexpr quint64 kRightOptionFlags = 0x40 | 0x80000;

// Counts the callbacks of one monitor. The monitor is built from the taps and the workspace, so
// they are declared before it and outlive it.
class HotkeyMonitorTest : public test::RuntimeTest {
protected:
    HotkeyMonitorTest()
    {
        monitor.setOnPress([this] { ++presses; });
        monitor.setOnRelease([this] { ++releases; });
        monitor.setOnChord([this] { ++chords; });
    }

    // Sends a flags-changed event and runs what it started; gives the verdict.
    bool send(qint64 keyCode, quint64 flags)
    {
        const bool consumed = taps.send(kFlagsChanged, keyCode, flags);
        drain();
        return consumed;
    }
    bool press(PushToTalkKey key) { return send(key.keyCode(), key.flag()); }
    // Press and release arrive as the same event type with the same key code; only the missing
    // flag marks this one as the release.
    bool release(PushToTalkKey key) { return send(key.keyCode(), 0); }

    test::LogCapture log;
    FakeEventTaps taps;
    FakeWorkspace workspace;
    HotkeyMonitor monitor{taps.factory(), workspace};
    int presses = 0;
    int releases = 0;
    int chords = 0;
};

TEST_F(HotkeyMonitorTest, eachKeyIsReportedOnceAndConsumedOnlyWhenItShouldBe)
{
    for (PushToTalkKey key : PushToTalkKey::allCases()) {
        SCOPED_TRACE(key.rawValue().toStdString());
        presses = releases = 0;
        // From the second key on, the monitor is still armed with the previous one, so start() has
        // to replace that tap with one for the new key.
        monitor.setKey(key);
        ASSERT_TRUE(monitor.start());
        ASSERT_NE(taps.live(), nullptr);
        EXPECT_EQ(taps.live()->keyCode, key.keyCode());
        EXPECT_EQ(taps.live()->consume, key.shouldConsumeEvent());

        EXPECT_EQ(press(key), key.shouldConsumeEvent());
        EXPECT_EQ(presses, 1);
        EXPECT_EQ(releases, 0);
        EXPECT_TRUE(monitor.isPressed());
        EXPECT_EQ(release(key), key.shouldConsumeEvent());
        EXPECT_EQ(presses, 1);
        EXPECT_EQ(releases, 1);
        EXPECT_FALSE(monitor.isPressed());
    }
}

TEST_F(HotkeyMonitorTest, closuresRunInATaskOfTheirOwnAfterTheVerdict)
{
    ASSERT_TRUE(monitor.start());
    // Sent directly because the send() helper drains, which would hide that the callback has not
    // yet run when the verdict is given.
    EXPECT_TRUE(taps.send(kFlagsChanged, 61, kRightOptionFlags));
    EXPECT_EQ(presses, 0);
    drain();
    EXPECT_EQ(presses, 1);
}

// Another key during a hold makes the hold a typing chord: reported once per hold, never
// consumed, and a key typed outside a hold is nobody's chord.
TEST_F(HotkeyMonitorTest, theFirstOtherKeyOfAHoldReportsAChordOnce)
{
    const PushToTalkKey key = PushToTalkKey::rightOption;
    ASSERT_TRUE(monitor.start());
    EXPECT_FALSE(taps.send(TapEventType::keyDown, 0, 0));
    drain();
    EXPECT_EQ(chords, 0) << "a key typed without a hold";

    for (int hold = 1; hold <= 2; ++hold) {
        SCOPED_TRACE(hold);
        press(key);
        // Two keys are typed in each hold, yet the count rises by one: it is 1 after the first
        // hold and 2 after the second, so a new hold can report again.
        EXPECT_FALSE(taps.send(TapEventType::keyDown, 0, key.flag()));
        EXPECT_FALSE(taps.send(TapEventType::keyDown, 0, key.flag()));
        drain();
        EXPECT_EQ(chords, hold);
        release(key);
    }
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(releases, 2);
    press(key);
    release(key);
    EXPECT_EQ(chords, 2) << "a plain hold after a chord";
}

TEST_F(HotkeyMonitorTest, otherKeysAndUnchangedFlagsPassWithoutReport)
{
    // The events run in sequence within a single hold, so each one must leave the pressed state
    // intact for the next.
    struct Case {
        const char* name;
        qint64 keyCode;
        quint64 flags;
    };
    // While right Option is held.
    const Case cases[] = {
        {"left Option down", kLeftOption, kRightOptionFlags | kLeftOptionFlags},
        {"left Option up", kLeftOption, kRightOptionFlags},
        {"right Option still held", 61, kRightOptionFlags},
        {"right Command with the Option bit", 54, 0x10},
    };
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(press(PushToTalkKey::rightOption));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(send(c.keyCode, c.flags));
        EXPECT_EQ(presses, 1);
        EXPECT_EQ(releases, 0);
        EXPECT_TRUE(monitor.isPressed());
    }
    // The hold outlived every case above, so its real release is still consumed and reported.
    EXPECT_TRUE(release(PushToTalkKey::rightOption));
    EXPECT_EQ(releases, 1);
    // Left Option alone reports nothing either.
    EXPECT_FALSE(send(kLeftOption, kLeftOptionFlags));
    EXPECT_FALSE(send(kLeftOption, 0));
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(HotkeyMonitorTest, aReleaseAfterRearmingDuringAHoldReportsNothing)
{
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(press(PushToTalkKey::rightOption));
    // Starting again forgets the hold. The release that follows belongs to no known press, so it
    // passes on unconsumed.
    ASSERT_TRUE(monitor.start());
    EXPECT_FALSE(monitor.isPressed());
    EXPECT_FALSE(release(PushToTalkKey::rightOption));
    EXPECT_EQ(releases, 0);
}

TEST_F(HotkeyMonitorTest, aMissedReleaseSwallowsTheNextPressAndReportsTheReleaseAfterIt)
{
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(press(PushToTalkKey::rightOption));
    // The release never arrives; the next press finds the key still held.
    EXPECT_FALSE(press(PushToTalkKey::rightOption));
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(release(PushToTalkKey::rightOption));
    EXPECT_EQ(releases, 1);
}

TEST_F(HotkeyMonitorTest, aKeyChangeTakesEffectWithTheNextEvent)
{
    ASSERT_TRUE(monitor.start());
    // No restart is needed: the armed tap stops matching right Option and consumes right Command
    // instead.
    monitor.setKey(PushToTalkKey::rightCommand);
    EXPECT_FALSE(press(PushToTalkKey::rightOption));
    EXPECT_TRUE(press(PushToTalkKey::rightCommand));
    EXPECT_EQ(presses, 1);
}

TEST_F(HotkeyMonitorTest, interruptionsDuringAHoldReportOneReleaseAndLogIt)
{
    for (WorkspaceNotification notification :
         {WorkspaceNotification::screensDidSleep, WorkspaceNotification::sessionDidResignActive}) {
        SCOPED_TRACE(int(notification));
        presses = releases = 0;
        log.clear();
        ASSERT_TRUE(monitor.start());

        // Without a hold nothing happens.
        workspace.post(notification);
        drain();
        EXPECT_EQ(releases, 0);

        ASSERT_TRUE(press(PushToTalkKey::rightOption));
        // Drops the line logged by start(), so the comparison below sees only what the
        // interruption logs.
        log.clear();
        workspace.post(notification);
        EXPECT_EQ(releases, 0) << "the observer reaches the monitor in a task";
        drain();
        EXPECT_EQ(releases, 1);
        EXPECT_FALSE(monitor.isPressed());
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral(
                      "hotkey info: recovered from an interrupted hold - the release event never arrived")});

        // The real release, late, reports nothing and passes.
        EXPECT_FALSE(release(PushToTalkKey::rightOption));
        // Still 1: the interruption has already reported the release of this hold.
        EXPECT_EQ(releases, 1);
    }
}

TEST_F(HotkeyMonitorTest, stopDuringAHoldReportsNoReleaseAndRemovesEverything)
{
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(press(PushToTalkKey::rightOption));
    // Unlike an interruption, stopping ends the hold silently, so a caller that stops mid-hold
    // gets no release callback.
    monitor.stop();
    drain();
    EXPECT_FALSE(monitor.isPressed());
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(taps.liveTaps(), 0);
    EXPECT_EQ(workspace.observerCount(), 0);
    workspace.post(WorkspaceNotification::screensDidSleep);
    drain();
    EXPECT_EQ(releases, 0);
    monitor.stop(); // nothing armed: still safe
}

TEST_F(HotkeyMonitorTest, aDisabledTapIsEnabledAgainAndItsNoticePasses)
{
    ASSERT_TRUE(monitor.start());
    for (quint32 type : {TapEventType::tapDisabledByTimeout, TapEventType::tapDisabledByUserInput}) {
        taps.disableLiveTap(type);
        // Checked without a drain, because the tap is enabled again while the notice itself is
        // being handled.
        EXPECT_TRUE(taps.live()->enabled);
    }
    EXPECT_TRUE(press(PushToTalkKey::rightOption));
    EXPECT_EQ(presses, 1);
}

TEST(HotkeyTapStateTest, aDisabledNoticeWithoutATapChangesNothing)
{
    // A state on its own holds no tap, so the notice must cope with a null one.
    HotkeyTapState state;
    EXPECT_FALSE(state.handle(TapEventType::tapDisabledByTimeout, 0, 0));
    EXPECT_FALSE(state.isPressed);
    EXPECT_EQ(state.tap, nullptr);
}

TEST_F(HotkeyMonitorTest, withoutPermissionStartLogsAndLeavesNothingBehindUntilGranted)
{
    taps.permitted = false;
    // The second attempt shows that a failed start can be repeated: it logs the error again and
    // leaves no tap or observer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(monitor.start());
        EXPECT_EQ(taps.liveTaps(), 0);
        EXPECT_EQ(workspace.observerCount(), 0);
    }
    const QString failure = QStringLiteral("hotkey error: tapCreate failed - Accessibility permission missing?");
    EXPECT_EQ(log.lines(), (QStringList{failure, failure}));

    taps.permitted = true;
    log.clear();
    EXPECT_TRUE(monitor.start());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("hotkey info: listening for <private>")});
}

TEST_F(HotkeyMonitorTest, startingTwiceLeavesOneTapAndOnePairOfObservers)
{
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(monitor.start());
    EXPECT_EQ(taps.liveTaps(), 1);
    // The second start replaces the observers instead of adding to them, or one interruption would
    // be handled twice.
    EXPECT_EQ(workspace.observerCount(), 2);
    const QString listening = QStringLiteral("hotkey info: listening for <private>");
    EXPECT_EQ(log.lines(), (QStringList{listening, listening}));
}

TEST_F(HotkeyMonitorTest, destroyingAMonitorStopsItsTap)
{
    {
        // The fixture's own monitor is never started here, so the counts below concern this one
        // alone.
        HotkeyMonitor scoped(taps.factory(), workspace);
        scoped.setOnRelease([this] { ++releases; });
        ASSERT_TRUE(scoped.start());
        ASSERT_TRUE(taps.send(kFlagsChanged, 61, kRightOptionFlags));
        // An interruption already posted must not reach the destroyed monitor.
        workspace.post(WorkspaceNotification::screensDidSleep);
    }
    // Runs the tasks left over from the press and the interruption, now that their monitor is
    // gone.
    drain();
    EXPECT_EQ(taps.liveTaps(), 0);
    EXPECT_EQ(workspace.observerCount(), 0);
    EXPECT_EQ(releases, 0);
}

} // namespace
} // namespace zelk
