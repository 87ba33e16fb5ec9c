/*
 * Checks when a sleep ends, and how, on a clock that moves only when told to. A test spawns
 * sleepers and drains so that their deadlines are set from the current time, then advances or
 * cancels and looks at the handles. Both forms of sleep are covered: sleepFor ends quietly on
 * cancellation, while sleepForThrowing reports it as CancellationError. The extremes of Duration
 * are covered as well.
 */
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::RuntimeTest;

class SleepTest : public RuntimeTest {};

TEST_F(SleepTest, ThreeSecondSleepEndsWhenTheClockHasAdvancedThreeSeconds)
{
    auto sleeper = spawn(executor, []() -> Task<void> { co_await sleepFor(3s); });
    drain();
    advance(2999ms);
    EXPECT_FALSE(sleeper.isFinished());
    advance(1ms);
    EXPECT_TRUE(sleeper.isFinished());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SleepTest, CancelledSleepEndsEarlyWithoutError)
{
    auto sleeper = spawn(executor, []() -> Task<bool> {
        co_await sleepFor(1h);
        co_return isCancelled();
    });
    drain();
    sleeper.cancel();
    drain();
    ASSERT_TRUE(sleeper.isFinished());
    EXPECT_TRUE(sleeper.get());
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the timer of an interrupted sleep is dropped";
}

TEST_F(SleepTest, ThrowingSleepThrowsOnCancellationBeforeOrDuring)
{
    // With true, the task is cancelled before its body has run at all and the later cancel is a
    // mere repeat; with false, the first drain puts it to sleep and the second cancel interrupts
    // it.
    for (const bool cancelFirst : {true, false}) {
        auto sleeper = spawn(executor, []() -> Task<void> { co_await sleepForThrowing(1h); });
        if (cancelFirst)
            sleeper.cancel();
        drain();
        sleeper.cancel();
        drain();
        ASSERT_TRUE(sleeper.isFinished());
        EXPECT_THROW(sleeper.get(), CancellationError) << "cancelled first: " << cancelFirst;
    }
}

TEST_F(SleepTest, SleepsWakeInDeadlineOrder)
{
    std::vector<int> order;
    // The coroutine reaches `order` through this closure, so the closure must stay alive until the
    // sleeps have ended; `id` and `d` are copied into each frame.
    auto sleeper = [&order](int id, Duration d) -> Task<void> {
        co_await sleepFor(d);
        order.push_back(id);
    };
    auto a = spawn(executor, sleeper(1, 300ms));
    auto b = spawn(executor, sleeper(2, 100ms));
    auto c = spawn(executor, sleeper(3, 200ms));
    drain();
    // One step passes all three deadlines, so the order comes from the deadlines (100, 200, 300
    // ms) and not from separate advances or the spawn order.
    advance(1s);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
}

TEST_F(SleepTest, DelayOfZeroOrLessIsOverWithoutTheClockMoving)
{
    for (const Duration delay : {Duration::zero(), Duration(-1), Duration(-3600s), Duration::min()}) {
        auto plain = spawn(executor, [delay]() -> Task<void> { co_await sleepFor(delay); });
        auto throwing = spawn(executor, [delay]() -> Task<void> { co_await sleepForThrowing(delay); });
        drain();
        EXPECT_TRUE(plain.isFinished()) << delay.count();
        ASSERT_TRUE(throwing.isFinished()) << delay.count();
        EXPECT_NO_THROW(throwing.get()) << delay.count();
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Even with nothing to wait for, the throwing form must notice a cancellation that came before
    // it started.
    auto cancelled = spawn(executor, []() -> Task<void> { co_await sleepForThrowing(Duration::zero()); });
    cancelled.cancel();
    drain();
    EXPECT_THROW(cancelled.get(), CancellationError);
}

TEST_F(SleepTest, FarDeadlineSaturatesInsteadOfWrappingIntoThePast)
{
    // Moves the clock off zero first: 0 + Duration::max() would still fit, while 1s +
    // Duration::max() overflows unless it saturates.
    advance(1s);
    auto untilCancelled = spawn(executor, []() -> Task<void> { co_await sleepFor(Duration::max()); });
    auto later = spawn(executor, []() -> Task<void> { co_await sleepFor(1h); });
    drain();
    advance(1h);
    EXPECT_TRUE(later.isFinished());
    EXPECT_FALSE(untilCancelled.isFinished());
    advance(Duration::max());
    EXPECT_TRUE(untilCancelled.isFinished()) << "the clock saturates at the far end too";
}

TEST(ManualClockTest, WallTimeMovesWithTheClock)
{
    ManualClock clock;
    const auto start = clock.wallNow();
    clock.advance(90s);
    EXPECT_EQ(clock.wallNow() - start, 90s);
    // A new manual clock starts at instant zero, so after 90s its instant equals the time
    // advanced.
    EXPECT_EQ(clock.now(), Clock::Instant(90s));
}

} // namespace
} // namespace zelk
