// A spawned task whose actor is destroyed while the task waits inside it can never go on: it
// ends as cancelled, its frames are destroyed, and its handles and the runtime owner see the
// end, whatever woke it and wherever it was spawned. Also run under ThreadSanitizer.

#include "Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelk {
namespace {

using namespace std::chrono_literals;

enum class WaitOn { sleep, promise, streamElement };

// Lives in the actor's coroutine frame: says when that frame is destroyed.
struct FrameMark {
    std::atomic<bool>* gone;
    ~FrameMark() { *gone = true; }
};

// An actor on the shared pool with one member that waits on what the test hands it.
class Waiter {
public:
    explicit Waiter(Clock& clock)
        : m_clock(clock)
    {
    }

    Executor& executor() { return m_executor; }

    Task<int> waitOn(WaitOn what, Promise<void> started, Promise<void> gate, AsyncStream<int> stream,
        std::atomic<bool>& frameGone, std::atomic<bool>& wentOn)
    {
        co_await hop(m_executor);
        const FrameMark mark{&frameGone};
        started.resolve();
        switch (what) {
        case WaitOn::sleep:
            co_await sleepFor(1h, m_clock);
            break;
        case WaitOn::promise:
            co_await gate.value();
            break;
        case WaitOn::streamElement:
            co_await stream.next();
            break;
        }
        wentOn = true;
        co_return m_calls;
    }

private:
    SerialExecutor m_executor;
    Clock& m_clock;
    int m_calls = 1;
};

TEST(StrandedTask, ATaskWaitingInAnActorThatIsGoneEndsAsCancelled)
{
    // What the test has at hand when it wakes the stranded task.
    struct World {
        RuntimeOwner& owner;
        ManualClock& clock;
        TaskHandle<int>& handle;
        Promise<void>& gate;
        AsyncStream<int>::Continuation& continuation;
    };
    struct Case {
        const char* name;
        WaitOn waitOn;
        std::function<void(World&)> wake;
        bool quits = false;
    };
    const Case cases[] = {
        {"a sleep cancelled", WaitOn::sleep, [](World& w) { w.handle.cancel(); }},
        {"a sleep that fires", WaitOn::sleep, [](World& w) { w.clock.advance(2h); }},
        {"a promise resolved", WaitOn::promise, [](World& w) { w.gate.resolve(); }},
        {"a stream element", WaitOn::streamElement, [](World& w) { w.continuation.yield(7); }},
        {"quitting", WaitOn::sleep, [](World& w) { w.owner.shutdown(); }, true},
    };
    for (const bool spawnedOnTheActor : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (spawnedOnTheActor ? ", spawned on the actor" : ", spawned on the main actor"));
            RuntimeOwner owner(2);
            auto mainExecutor = std::make_unique<ManualExecutor>();
            ManualExecutor& main = *mainExecutor;
            owner.setMainExecutor(std::move(mainExecutor));
            ManualClock clock;
            auto actor = std::make_unique<Waiter>(clock);
            Promise<void> started;
            Promise<void> gate;
            auto [stream, continuation] = AsyncStream<int>::make();
            std::atomic<bool> frameGone{false};
            std::atomic<bool> wentOn{false};

            Task<int> call = actor->waitOn(c.waitOn, started, gate, std::move(stream), frameGone, wentOn);
            TaskHandle<int> handle = spawnedOnTheActor
                ? spawn(actor->executor(), std::move(call))
                : spawn(main, [call = std::move(call)]() mutable -> Task<int> { co_return co_await std::move(call); });
            main.runUntilIdle();
            started.wait();
            // Waits for the actor's job that is suspending the call: afterwards the call is
            // suspended for good.
            actor.reset();
            ASSERT_FALSE(handle.isFinished());

            World world{owner, clock, handle, gate, continuation};
            c.wake(world);
            // Quitting ran the main executor's last jobs and ended it.
            ASSERT_TRUE(c.quits ? handle.isFinished() : main.runUntil([&] { return handle.isFinished(); }, 10s));
            EXPECT_TRUE(handle.isCancelled());
            EXPECT_THROW(handle.get(), CancellationError);
            EXPECT_TRUE(frameGone) << "the stranded frame was not destroyed";
            EXPECT_FALSE(wentOn) << "code of the destroyed actor ran";
            EXPECT_EQ(owner.tasksInFlight(), 0u) << "the runtime owner still counts the task";
            if (c.waitOn == WaitOn::streamElement) {
                EXPECT_EQ(continuation.yield(8), YieldResult::terminated) << "the consumer's end went with its frame";
            }
        }
    }
}

// A task that awaits a stranded one hears of its end and goes on.
TEST(StrandedTask, AJoinerOfAStrandedTaskGoesOn)
{
    RuntimeOwner owner(2);
    ManualExecutor main;
    ManualClock clock;
    auto actor = std::make_unique<Waiter>(clock);
    Promise<void> started;
    Promise<void> gate;
    auto [stream, continuation] = AsyncStream<int>::make();
    std::atomic<bool> frameGone{false};
    std::atomic<bool> wentOn{false};
    auto stranded = spawn(main, actor->waitOn(WaitOn::promise, started, gate, std::move(stream), frameGone, wentOn));
    auto joiner = spawn(main, [stranded]() -> Task<std::string> {
        try {
            co_return std::to_string(co_await stranded.value());
        } catch (const CancellationError&) {
            co_return std::string("cancelled");
        }
    });
    main.runUntilIdle();
    started.wait();
    actor.reset();
    gate.resolve();
    ASSERT_TRUE(main.runUntil([&] { return joiner.isFinished(); }, 10s));
    EXPECT_EQ(joiner.get(), "cancelled");
    EXPECT_FALSE(wentOn);
}

} // namespace
} // namespace zelk
