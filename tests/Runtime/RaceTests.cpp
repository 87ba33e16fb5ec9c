/*
 * Plays races and timeouts on the fixture's executor and hand-moved clock, so hours pass without
 * real waiting. A test spawns a task and drains, which starts the children and their sleeps, then
 * advances the clock or cancels where needed and reads the handle. Children built by sleeper() log
 * how they ended in one shared trace, whose order shows that a loser is awaited before the caller
 * goes on.
 */
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::RuntimeTest;

class RaceTest : public RuntimeTest {
protected:
    std::vector<std::string> trace;

    // Sleeps for `d`; records how it ended, then returns `value`.
    Task<int> sleeper(std::string name, Duration d, int value)
    {
        // Cancellation ends this sleep early without throwing, so the trace line is written and
        // `value` returned either way.
        co_await sleepFor(d);
        trace.push_back(name + (isCancelled() ? " cancelled" : " done"));
        co_return value;
    }
};

TEST_F(RaceTest, FirstToEndWinsAndTheLoserIsCancelledAndAwaited)
{
    auto racer = spawn(executor, [this]() -> Task<int> {
        // The winner stands second, so argument order cannot decide: at 1s it ends with 2 and the
        // 5s sleep is cut short.
        const int value = co_await race(sleeper("slow", 5s, 1), sleeper("fast", 1s, 2));
        trace.push_back("race returned");
        co_return value;
    });
    drain();
    advance(1s);
    ASSERT_TRUE(racer.isFinished());
    EXPECT_EQ(racer.get(), 2);
    EXPECT_EQ(trace, (std::vector<std::string>{"fast done", "slow cancelled", "race returned"}));
}

TEST_F(RaceTest, WithTimeoutGivesTheWorkResultInTime)
{
    auto handle = spawn(executor, withTimeout(4s, sleeper("work", 3s, 9)));
    drain();
    advance(3s);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), 9);
    // The timer of the 4s limit must be gone too, though the clock stands at only 3s.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RaceTest, WithTimeoutCancelsAndAwaitsTheWorkBeforeThrowing)
{
    auto handle = spawn(executor, [this]() -> Task<std::string> {
        try {
            co_await withTimeout(4s, sleeper("work", 1h, 9));
        } catch (const TimeoutError&) {
            trace.push_back("timed out");
            co_return std::string("timeout");
        }
        co_return std::string("no timeout");
    });
    drain();
    advance(3999ms);
    EXPECT_FALSE(handle.isFinished());
    advance(1ms);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), "timeout");
    EXPECT_EQ(trace, (std::vector<std::string>{"work cancelled", "timed out"}));
}

TEST_F(RaceTest, CancellingTheCallerCancelsTheWork)
{
    auto handle = spawn(executor, withTimeout(4s, sleeper("work", 1h, 9)));
    drain();
    handle.cancel();
    drain();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), 9) << "the work ended (cancelled) first and its result stands";
    EXPECT_EQ(trace, std::vector<std::string>{"work cancelled"});
}

TEST_F(RaceTest, WorkErrorTravelsOut)
{
    auto failing = []() -> Task<int> {
        throw std::runtime_error("model failed");
        // Never reached, but it makes the lambda a coroutine, so the throw happens inside the task
        // and not while withTimeout's argument is built.
        co_return 0;
    };
    auto handle = spawn(executor, withTimeout(4s, failing()));
    drain();
    EXPECT_THROW(handle.get(), std::runtime_error);
}

} // namespace
} // namespace zelk
