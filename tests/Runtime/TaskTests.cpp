/*
 * Pins down how tasks start, pass on results and errors, see cancellation and choose the executor
 * they resume on. Most tests spawn on the fixture's executor and call drain() to run what is
 * queued, so each suspension point can be inspected between two drains. Promises serve as gates
 * that hold a task at a known place until the test resolves them. The last part starts coroutines
 * by hand, without spawn, to wake them after their serial executor has been destroyed.
 */
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelk {
namespace {

using test::RuntimeTest;

class TaskTest : public RuntimeTest {};

Task<int> answer()
{
    co_return 42;
}

Task<int> failing()
{
    throw std::runtime_error("boom");
    // Never reached, yet needed: without a co_ keyword this would be a plain function that throws
    // at the call, before any task exists.
    co_return 0;
}

TEST_F(TaskTest, SpawnedTaskRunsOnlyWhenTheExecutorRunsIt)
{
    bool ran = false;
    auto handle = spawn(executor, [&ran]() -> Task<void> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handle.isFinished());
    drain();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(handle.isFinished());
}

TEST_F(TaskTest, AwaitedTaskGivesItsValue)
{
    EXPECT_EQ(run([]() -> Task<int> { co_return co_await answer() + 1; }()), 43);
}

TEST_F(TaskTest, ExceptionsTravelThroughCoAwaitAndValue)
{
    auto caught = run([]() -> Task<std::string> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            co_return std::string(e.what());
        }
        co_return std::string("not thrown");
    }());
    EXPECT_EQ(caught, "boom");

    auto handle = spawn(executor, failing());
    drain();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_THROW(handle.get(), std::runtime_error);

    // get() has already thrown this error once; awaiting value() must throw it again, so reading
    // an error does not use it up.
    auto rethrown = spawn(executor, [handle]() -> Task<bool> {
        try {
            co_await handle.value();
        } catch (const std::runtime_error&) {
            co_return true;
        }
        co_return false;
    });
    drain();
    EXPECT_TRUE(rethrown.get());
}

TEST_F(TaskTest, ValueTaskOutlivesTheHandleItCameFrom)
{
    Promise<int> gate;
    Task<int> pending;
    {
        auto handle = spawn(executor, [gate]() -> Task<int> { co_return co_await gate.value(); });
        // The handle dies at the end of this block, before the spawned task has run at all, so the
        // task from value() must itself keep the result reachable.
        pending = handle.value();
    }
    auto reader = spawn(executor, std::move(pending));
    drain();
    gate.resolve(5);
    drain();
    EXPECT_EQ(reader.get(), 5);
}

// Each await of something that is over at once must leave the stack as it found it, in
// sanitizer builds too; a long loop of them would overflow it otherwise.
TEST_F(TaskTest, LongLoopsOfAwaitsThatEndAtOnceKeepTheStackFlat)
{
    // Drained before the loops begin, so that the third case awaits a task that is already over.
    auto finished = spawn(executor, answer());
    drain();
    struct Case {
        const char* name;
        std::function<Task<int>()> once;
    };
    const std::vector<Case> cases = {
        {"a task that returns at once", [] { return answer(); }},
        {"a task that awaits one that returns at once", [] { return []() -> Task<int> { co_return co_await answer(); }(); }},
        {"the value of a finished task", [finished] { return finished.value(); }},
    };
    for (const Case& c : cases) {
        // The closure is named so that it outlives run(): the coroutine reads `c` through it in
        // all 60,000 rounds.
        auto loop = [&c]() -> Task<long> {
            long sum = 0;
            for (int i = 0; i < 60'000; ++i)
                sum += co_await c.once();
            co_return sum;
        };
        EXPECT_EQ(run(loop()), 42L * 60'000) << c.name;
    }
}

Task<std::unique_ptr<int>> boxed(int value)
{
    co_return std::make_unique<int>(value);
}

TEST_F(TaskTest, MoveOnlyResultsTravelThroughAwaitsHandlesAndRaces)
{
    auto viaAwaits = run([]() -> Task<int> {
        const std::unique_ptr<int> awaited = co_await boxed(1);
        // Both racers box a 2, so the sum is 1 + 2 + 3 = 6 whichever of them wins.
        const std::unique_ptr<int> raced = co_await race(boxed(2), boxed(2));
        const std::unique_ptr<int> timed = co_await withTimeout(std::chrono::seconds(1), boxed(3));
        co_return *awaited + *raced + *timed;
    }());
    EXPECT_EQ(viaAwaits, 6);

    auto handle = spawn(executor, boxed(4));
    // Awaiting value() moves the pointer out of the shared result, which leaves nothing for the
    // get() below.
    auto reader = spawn(executor, [handle]() -> Task<int> { co_return *co_await handle.value(); });
    drain();
    EXPECT_EQ(reader.get(), 4);
    EXPECT_THROW(handle.get(), std::logic_error) << "the one result was taken";

    auto direct = spawn(executor, boxed(5));
    drain();
    EXPECT_EQ(*direct.get(), 5);
}

TEST_F(TaskTest, ResultOfUnfinishedTaskIsALogicError)
{
    auto handle = spawn(executor, answer());
    // get() does not wait for the task. The early call must leave the handle usable, since the
    // same handle gives 42 after the drain.
    EXPECT_THROW(handle.get(), std::logic_error);
    drain();
    EXPECT_EQ(handle.get(), 42);
}

// A coroutine that awaits work which moved to another executor continues on its own.
TEST_F(TaskTest, ContinuesOnItsOwnExecutorAfterWorkElsewhere)
{
    // Run by hand, apart from the fixture's executor, so the test can stop between the end of the
    // work and the resumption of its awaiter.
    ManualExecutor other;
    std::vector<std::string> trace;
    auto elsewhere = [&]() -> Task<int> {
        co_await hop(other);
        trace.push_back(Executor::current() == &other ? "work on other" : "work misplaced");
        co_return 7;
    };
    auto handle = spawn(executor, [&]() -> Task<int> {
        const int value = co_await elsewhere();
        trace.push_back(Executor::current() == &executor ? "back on main" : "resumed elsewhere");
        co_return value;
    });
    // Takes the task as far as the hop, which leaves the rest of the work queued on `other`.
    drain();
    EXPECT_FALSE(handle.isFinished());
    other.runUntilIdle();
    EXPECT_FALSE(handle.isFinished()) << "the awaiter must not resume on the other executor";
    drain();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.get(), 7);
    EXPECT_EQ(trace, (std::vector<std::string>{"work on other", "back on main"}));
}

// An actor: every member hops to its serial executor first. While one call waits, another
// call of the same actor runs to completion (actors are reentrant).
class Counter {
public:
    // The serial executor passes its jobs on to `target`, so draining the target also runs the
    // actor.
    explicit Counter(Executor& target)
        : m_executor(target)
    {
    }

    Task<int> waitThenRead(Promise<void> gate)
    {
        co_await hop(m_executor);
        co_await gate.value();
        // Read after the wait, so it includes changes that other calls made meanwhile.
        co_return m_value;
    }

    Task<void> increment()
    {
        co_await hop(m_executor);
        ++m_value;
    }

private:
    SerialExecutor m_executor;
    // Needs no lock, as both members touch it only after hopping to m_executor.
    int m_value = 0;
};

TEST_F(TaskTest, ActorRunsASecondCallWhileTheFirstIsSuspended)
{
    Counter counter(executor);
    Promise<void> gate;
    auto first = spawn(executor, counter.waitThenRead(gate));
    auto second = spawn(executor, counter.increment());
    // The first call stops at the gate and the second raises the value to 1, so the first later
    // reads 1 and not 0.
    drain();
    EXPECT_FALSE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    gate.resolve();
    drain();
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.get(), 1);
}

TEST_F(TaskTest, JoiningACancelledTaskCompletes)
{
    auto blocked = spawn(executor, [&]() -> Task<void> { co_await sleepFor(std::chrono::hours(1)); });
    drain();
    blocked.cancel();
    auto joiner = spawn(executor, [blocked]() -> Task<bool> {
        co_await blocked.join();
        // The body of `blocked` ends normally, because sleepFor does not throw; its handle still
        // reports the cancellation.
        co_return blocked.isCancelled();
    });
    drain();
    ASSERT_TRUE(joiner.isFinished());
    EXPECT_TRUE(joiner.get());
    EXPECT_TRUE(blocked.isFinished());
}

TEST_F(TaskTest, CancellationIsSeenByTheTaskAndItsAwaitedCalls)
{
    auto inner = []() -> Task<bool> { co_return isCancelled(); };
    Promise<void> gate;
    // Four entries: false before the cancellation, then true after the gate, true from the awaited
    // inner call, and true because checkCancellation() throws.
    auto handle = spawn(executor, [&]() -> Task<std::vector<bool>> {
        std::vector<bool> seen;
        seen.push_back(isCancelled());
        co_await gate.value();
        seen.push_back(isCancelled());
        seen.push_back(co_await inner());
        try {
            checkCancellation();
            seen.push_back(false);
        } catch (const CancellationError&) {
            seen.push_back(true);
        }
        co_return seen;
    });
    drain();
    gate.resolve(); // settled first: the task resumes, cancelled, past the wait
    handle.cancel();
    drain();
    EXPECT_EQ(handle.get(), (std::vector<bool>{false, true, true, true}));
    EXPECT_FALSE(isCancelled()) << "outside any task nothing is cancelled";
}

TEST_F(TaskTest, LambdaCapturesLiveAsLongAsTheSpawnedTask)
{
    Promise<void> gate;
    // The closure is a temporary that ends with this statement, so the spawned task has to own the
    // text and the gate. Reading the text after the gate would otherwise touch a destroyed string.
    auto handle = spawn(executor, [text = std::string(100, 'x'), gate]() -> Task<std::size_t> {
        co_await gate.value();
        co_return text.size();
    });
    drain();
    gate.resolve();
    drain();
    EXPECT_EQ(handle.get(), 100u);
}

TEST_F(TaskTest, PromiseResolvedLaterResumesTheAwaiterOnItsExecutor)
{
    Promise<int> promise;
    // The captured copy shares its state with `promise`, so resolving the outer one with 21 gives
    // 42 here.
    auto handle = spawn(executor, [promise]() -> Task<int> { co_return co_await promise.value() * 2; });
    drain();
    EXPECT_FALSE(handle.isFinished());
    EXPECT_TRUE(promise.resolve(21));
    EXPECT_FALSE(promise.resolve(99)) << "the first result wins";
    EXPECT_FALSE(handle.isFinished()) << "resumption is queued, never inline";
    drain();
    EXPECT_EQ(handle.get(), 42);

    Promise<int> rejected;
    // Rejected before anyone awaits it: the error is kept for the later awaiter.
    rejected.reject(std::make_exception_ptr(std::runtime_error("no")));
    auto failed = spawn(executor, [rejected]() -> Task<int> { co_return co_await rejected.value(); });
    drain();
    EXPECT_THROW(failed.get(), std::runtime_error);
}

// A coroutine started by hand on an executor of the test's choosing, which the test ends itself
// whatever becomes of that executor.
struct Probe {
    // The base carries the `executor` and `context` that the test below fills in by hand.
    struct promise_type : detail::PromiseBase {
        Probe get_return_object() noexcept { return Probe{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // Nothing of the body runs until the test has set the executor and context and resumes the
        // handle itself.
        std::suspend_always initial_suspend() const noexcept { return {}; }
        // Keeps the frame after the body has ended, so done() can still be asked and the
        // destructor is what frees it.
        std::suspend_always final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;

    explicit Probe(std::coroutine_handle<promise_type> h)
        : handle(h)
    {
    }
    // Empties the source, so that the frame is destroyed once.
    Probe(Probe&& other) noexcept
        : handle(std::exchange(other.handle, {}))
    {
    }
    ~Probe()
    {
        // The coroutine must be suspended here, at a wait or at its end; destroying a running one
        // is undefined behaviour.
        if (handle)
            handle.destroy();
    }
};

// This and the two coroutines below set the flag only if they are resumed after their wait, which
// is what the test looks for.
Probe sleepThenMark(bool* wentOn)
{
    co_await sleepFor(std::chrono::hours(1));
    *wentOn = true;
}

Probe promiseThenMark(Promise<void> gate, bool* wentOn)
{
    co_await gate.value();
    *wentOn = true;
}

Probe elementThenMark(AsyncStream<int>* stream, bool* wentOn)
{
    co_await stream->next();
    *wentOn = true;
}

// An actor's coroutine woken after its actor (and so its serial executor) is gone must not run
// on, nor touch the freed executor; while the executor lives, the same wake resumes it.
TEST_F(TaskTest, ACoroutineOfAnActorThatIsGoneIsNeverResumed)
{
    struct Case {
        const char* name;
        std::function<void()> wake;
    };
    // The round with a living executor is the control: it proves that the same wakes do resume the
    // coroutine, so an unset flag in the other round means something.
    for (const bool executorGone : {false, true}) {
        Promise<void> gate;
        auto [stream, continuation] = AsyncStream<int>::make();
        // The cancelling case captures this variable by reference, so it reaches the fresh context
        // that each case assigns below.
        auto context = std::make_shared<TaskContext>();
        bool wentOn = false;
        std::optional<Probe> probe;
        const std::vector<std::pair<Case, std::function<Probe()>>> cases = {
            {{"a sleep that fires", [&] { advance(std::chrono::hours(2)); }}, [&] { return sleepThenMark(&wentOn); }},
            {{"a sleep cut short by cancellation", [&] { context->cancel(); }}, [&] { return sleepThenMark(&wentOn); }},
            {{"a promise resolved", [&] { gate.resolve(); }}, [&] { return promiseThenMark(gate, &wentOn); }},
            {{"a stream element", [&] { continuation.yield(1); }}, [&] { return elementThenMark(&stream, &wentOn); }},
        };
        for (const auto& [c, start] : cases) {
            SCOPED_TRACE(std::string(c.name) + (executorGone ? ", the actor gone" : ", the actor alive"));
            wentOn = false;
            context = std::make_shared<TaskContext>();
            auto serial = std::make_unique<SerialExecutor>(executor);
            probe.emplace(start());
            probe->handle.promise().executor = serial.get();
            probe->handle.promise().context = context;
            // Started as a job of the serial executor and within the context's scope, so that the
            // wait sees both the current executor and the task it belongs to.
            serial->enqueue([handle = probe->handle, context] {
                CurrentTaskScope scope(context.get());
                handle.resume();
            });
            drain();
            ASSERT_FALSE(probe->handle.done());
            // The drain has run the starting job, so the executor goes while the coroutine is
            // suspended and none of its jobs is running.
            if (executorGone)
                serial.reset();
            c.wake();
            drain();
            EXPECT_EQ(wentOn, !executorGone);
            // A stranded coroutine's task is torn down by hand: its wait's cancel handler and
            // the task share ownership, which only the task's cancellation undoes.
            context->cancel();
            // Runs whatever the cancellation queued while the frame still exists; the probe
            // destroys it next.
            drain();
            probe.reset();
        }
    }
}

} // namespace
} // namespace zelk
