// Runtime behaviour across real threads: the shared pool, serial executors, callbacks from
// foreign threads, the real clock and the Qt executor. Also run under ThreadSanitizer.

#include "QtWait.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeThreads, ContinuesOnItsOwnExecutorAfterAwaitingAnActorOnThePool)
{
    ManualExecutor main;
    ScopedMainActor mainActor(main);
    SerialExecutor actor; // on the shared pool
    std::atomic<bool> workOnActor{false};

    auto work = [&]() -> Task<std::thread::id> {
        co_await hop(actor);
        workOnActor = Executor::current() == &actor;
        co_return std::this_thread::get_id();
    };
    auto handle = spawn(main, [&]() -> Task<bool> {
        const std::thread::id workThread = co_await work();
        co_return Executor::current() == &main && std::this_thread::get_id() != workThread;
    });
    ASSERT_TRUE(main.runUntil([&] { return handle.isFinished(); }, 10s));
    EXPECT_TRUE(workOnActor);
    EXPECT_TRUE(handle.get());
}

TEST(RuntimeThreads, SerialExecutorRunsOneJobAtATime)
{
    SerialExecutor serial;
    int unguarded = 0; // only ever touched by the serial executor's jobs
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    Promise<void> done;
    constexpr int kJobs = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kJobs / 4; ++i) {
                serial.enqueue([&] {
                    if (running.fetch_add(1) != 0)
                        ++overlaps;
                    const bool last = ++unguarded == kJobs;
                    running.fetch_sub(1);
                    // Last: the test may end the moment it hears of it.
                    if (last)
                        done.resolve();
                });
            }
        });
    }
    for (auto& p : producers)
        p.join();
    done.wait();
    EXPECT_EQ(overlaps.load(), 0);
}

// Destroyed while one of its jobs runs on the pool's thread and others wait in its queue:
// the destructor waits for the running job, and nothing queued runs afterwards.
TEST(RuntimeThreads, DestroyedSerialExecutorRunsNothingAfterwards)
{
    ThreadPool pool(1);
    for (int round = 0; round < 200; ++round) {
        auto serial = std::make_unique<SerialExecutor>(pool);
        std::atomic<bool> destroyed{false};
        std::atomic<bool> firstEnded{false};
        std::atomic<int> ranAfterwards{0};
        Promise<void> firstStarted;
        Promise<void> destroying;
        // Blocking waits, not spinning ones: a spinning job on a busy core starved this thread
        // for minutes. The short sleep lets the destruction begin while the job still runs.
        serial->enqueue([&, firstStarted, destroying] {
            firstStarted.resolve();
            destroying.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            firstEnded = true;
        });
        for (int i = 0; i < 10; ++i)
            serial->enqueue([&] { ranAfterwards += destroyed ? 1 : 0; });
        firstStarted.wait();
        destroying.resolve();
        serial.reset();
        destroyed = true;
        ASSERT_TRUE(firstEnded) << "round " << round;
        // The pool has one thread: once this job has run, whatever was queued before has.
        Promise<void> poolDrained;
        pool.enqueue([poolDrained] { poolDrained.resolve(); });
        poolDrained.wait();
        ASSERT_EQ(ranAfterwards.load(), 0) << "round " << round;
    }
}

TEST(RuntimeThreads, StreamCarriesChunksFromAProducerThreadInOrder)
{
    ManualExecutor consumerExecutor;
    auto [stream, continuation] = AsyncStream<int>::make(BufferingPolicy::unbounded());
    auto reader = spawn(consumerExecutor, [&stream]() -> Task<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await stream.next())
            got.push_back(*v);
        co_return got;
    });
    std::thread producer([c = continuation] {
        for (int i = 0; i < 10000; ++i)
            c.yield(i);
        c.finish();
    });
    ASSERT_TRUE(consumerExecutor.runUntil([&] { return reader.isFinished(); }, 20s));
    producer.join();
    const auto got = reader.get();
    ASSERT_EQ(got.size(), 10000u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(got[std::size_t(i)], i);
}

TEST(RuntimeThreads, PromiseResolvedOnAForeignThreadResumesOnTheAwaitersExecutor)
{
    ManualExecutor main;
    Promise<int> promise;
    auto handle = spawn(main, [&main, promise]() -> Task<bool> {
        const int value = co_await promise.value();
        co_return value == 5 && Executor::current() == &main;
    });
    main.runUntilIdle();
    std::thread callback([promise] { promise.resolve(5); });
    ASSERT_TRUE(main.runUntil([&] { return handle.isFinished(); }, 10s));
    callback.join();
    EXPECT_TRUE(handle.get());
}

// Runs `first(round)` and `second(round)` at once on two threads, round after round; each
// round begins after `setUp(round)` and ends before `check(round)`, both on this thread.
// Gives the first round whose check failed, or -1.
int firstFailedRound(int rounds, const std::function<void(int)>& setUp, const std::function<void(int)>& first,
                     const std::function<void(int)>& second, const std::function<bool(int)>& check)
{
    std::barrier sync(3);
    auto worker = [&](const std::function<void(int)>& action) {
        return std::thread([&sync, &action, rounds] {
            for (int round = 0; round < rounds; ++round) {
                sync.arrive_and_wait();
                action(round);
                sync.arrive_and_wait();
            }
        });
    };
    std::thread a = worker(first);
    std::thread b = worker(second);
    int failed = -1;
    for (int round = 0; round < rounds; ++round) {
        setUp(round);
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        if (!check(round) && failed < 0)
            failed = round;
    }
    a.join();
    b.join();
    return failed;
}

// A reply and a cancellation arriving at once on two threads: the await ends exactly once,
// with the reply exactly when the request was not cancelled underneath.
TEST(RuntimeThreads, PromiseReplyRacingCancellationEndsTheAwaitOnce)
{
    ManualExecutor main;
    std::optional<Promise<int>> reply;
    TaskHandle<int> waiting;
    std::atomic<int> cancelledUnderneath{0};
    const int failed = firstFailedRound(
        3000,
        [&](int) {
            reply.emplace();
            cancelledUnderneath = 0;
            reply->onCancel([&cancelledUnderneath] { ++cancelledUnderneath; });
            waiting = spawn(main, [reply = *reply]() -> Task<int> {
                try {
                    co_return co_await reply.value();
                } catch (const CancellationError&) {
                    co_return -1;
                }
            });
            main.runUntilIdle();
        },
        [&](int round) { reply->resolve(round); }, [&](int) { waiting.cancel(); },
        [&](int round) {
            main.runUntilIdle();
            if (!waiting.isFinished())
                return false;
            const int got = waiting.get();
            return (got == round && cancelledUnderneath == 0) || (got == -1 && cancelledUnderneath == 1);
        });
    EXPECT_EQ(failed, -1);
}

Task<int> quick(int value)
{
    co_return value;
}

// On the pool, the children of race and withTimeout end on other threads while the racing
// coroutine is still registering for them.
TEST(RuntimeThreads, RaceAndWithTimeoutOnThePoolOutliveTheirFirstDoneChild)
{
    // More threads than cores, so that a thread is often preempted right after a hand-over.
    ThreadPool pool(64);
    ScopedPoolOverride poolOverride(pool);
    std::vector<TaskHandle<int>> racers;
    for (int round = 0; round < 2000; ++round) {
        racers.push_back(spawnDetached([]() -> Task<int> {
            const int first = co_await race(quick(1), quick(2));
            const int second = co_await withTimeout(5s, quick(3));
            co_return first + second;
        }));
    }
    int wrong = 0;
    for (const auto& racer : racers) {
        racer.wait();
        const int got = racer.get();
        wrong += got != 4 && got != 5;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(RuntimeThreads, CancellationFromAnotherThreadWakesASleepOnTheRealClock)
{
    ManualExecutor main;
    auto sleeper = spawn(main, []() -> Task<void> { co_await sleepFor(1h); });
    main.runUntilIdle();
    std::thread canceller([sleeper] { sleeper.cancel(); });
    ASSERT_TRUE(main.runUntil([&] { return sleeper.isFinished(); }, 10s));
    canceller.join();
}

TEST(RuntimeThreads, RealClockSleepEndsAfterItsDuration)
{
    ManualExecutor main;
    const auto start = RealClock::shared().now();
    auto sleeper = spawn(main, []() -> Task<void> { co_await sleepFor(30ms, RealClock::shared()); });
    ASSERT_TRUE(main.runUntil([&] { return sleeper.isFinished(); }, 10s));
    EXPECT_GE(RealClock::shared().now() - start, 30ms);
}

// A timer whose deadline lies before the clock's start, and a sleep until the end of time:
// neither keeps the other timers from firing.
TEST(RuntimeThreads, RealClockKeepsFiringAroundDeadlinesAtBothEnds)
{
    ManualExecutor main;
    auto untilCancelled = spawn(main, []() -> Task<void> { co_await sleepFor(Duration::max(), RealClock::shared()); });
    main.runUntilIdle();
    auto passed = std::make_shared<std::atomic<bool>>(false);
    RealClock::shared().schedule(Clock::Instant::min(), [passed] { *passed = true; });
    auto shortSleep = spawn(main, []() -> Task<void> { co_await sleepFor(20ms, RealClock::shared()); });
    EXPECT_TRUE(main.runUntil([&] { return shortSleep.isFinished() && *passed; }, 10s));
    EXPECT_FALSE(untilCancelled.isFinished());
    untilCancelled.cancel();
    EXPECT_TRUE(main.runUntil([&] { return untilCancelled.isFinished(); }, 10s));
}

TEST(RuntimeThreads, DetachedTaskRunsOnThePool)
{
    auto handle = spawnDetached([]() -> Task<bool> { co_return Executor::current() == &ThreadPool::shared(); });
    handle.wait();
    EXPECT_TRUE(handle.get());
}

// What a task's body holds is gone by the time its end is seen: a waiter may tear down what the
// captures' destructors still use. A slow destructor shows when it runs. However the capture
// travels into the task (moved, or copied because it is const or cannot be moved), no copy of
// it may be left when the end is published.
struct SlowToRelease {
    std::shared_ptr<std::atomic<int>> alive;
    explicit SlowToRelease(std::shared_ptr<std::atomic<int>> counter)
        : alive(std::move(counter))
    {
        ++*alive;
    }
    SlowToRelease(const SlowToRelease& other)
        : alive(other.alive)
    {
        if (alive)
            ++*alive;
    }
    SlowToRelease(SlowToRelease&& other) noexcept
        : alive(std::move(other.alive))
    {
    }
    ~SlowToRelease()
    {
        if (!alive)
            return;
        std::this_thread::sleep_for(20ms);
        --*alive;
    }
};

struct CopyOnlyRelease : SlowToRelease {
    using SlowToRelease::SlowToRelease;
    CopyOnlyRelease(const CopyOnlyRelease&) = default;
};

template <typename Spawn>
void expectCapturesReleasedBeforeTheEnd(const char* how, Spawn spawnWith)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(std::string(how) + (fails ? ", ending with an error" : ", ending with a value"));
        auto alive = std::make_shared<std::atomic<int>>(0);
        auto handle = spawnWith(alive, fails);
        handle.wait();
        EXPECT_EQ(alive->load(), 0) << "the end was published while a copy of the captures was still held";
    }
}

TEST(RuntimeThreads, ATasksCapturesAreReleasedBeforeItsEndIsSeen)
{
    expectCapturesReleasedBeforeTheEnd("moved", [](auto alive, bool fails) {
        return spawnDetached([held = SlowToRelease(alive), fails]() -> Task<int> {
            if (fails)
                throw std::runtime_error("failed");
            co_return 7;
        });
    });
    expectCapturesReleasedBeforeTheEnd("a const local", [](auto alive, bool fails) {
        const SlowToRelease held(alive);
        return spawnDetached([held, fails]() -> Task<int> {
            if (fails)
                throw std::runtime_error("failed");
            co_return 7;
        });
    });
    expectCapturesReleasedBeforeTheEnd("copy-only", [](auto alive, bool fails) {
        return spawnDetached([held = CopyOnlyRelease(alive), fails]() -> Task<int> {
            if (fails)
                throw std::runtime_error("failed");
            co_return 7;
        });
    });
}

TEST(RuntimeThreads, QtExecutorRunsJobsOnTheEventLoop)
{
    QtExecutor qt;
    ScopedMainActor mainActor(qt);
    const auto guiThread = std::this_thread::get_id();
    auto handle = spawnDetached([&qt]() -> Task<bool> {
        co_await hop(MainActor::executor());
        co_return Executor::current() == &qt && MainActor::isCurrent();
    });
    ASSERT_TRUE(test::spinUntil([&] { return handle.isFinished(); }));
    EXPECT_TRUE(handle.get());
    EXPECT_EQ(std::this_thread::get_id(), guiThread);
}

// An owner of its own, ended while a pool task works and a main-actor task awaits it.
TEST(RuntimeThreads, OwnerCancelsWorkInFlightAndLetsItEndBeforeItStops)
{
    std::mutex mutex;
    std::vector<std::string> trace;
    auto record = [&mutex, &trace](std::string line) {
        std::lock_guard lock(mutex);
        trace.push_back(std::move(line));
    };
    TaskHandle<void> mainTask;
    {
        RuntimeOwner owner(2);
        auto* main = new ManualExecutor;
        owner.setMainExecutor(std::unique_ptr<LoopExecutor>(main));
        Promise<void> childWorking;
        auto child = spawnDetached([childWorking, record]() -> Task<void> {
            childWorking.resolve();
            while (!isCancelled())
                co_await sleepFor(1ms);
            co_await sleepFor(1h);
            record("child wound down");
        });
        mainTask = spawn(MainActor::executor(), [child, record]() -> Task<void> {
            co_await child.join();
            record(MainActor::isCurrent() ? "main task resumed on the main actor" : "main task resumed elsewhere");
            auto late = spawnDetached([]() -> Task<bool> { co_return isCancelled(); });
            const bool lateCancelled = co_await late.value();
            record(lateCancelled ? "task spawned at quit started cancelled" : "task spawned at quit ran uncancelled");
        });
        childWorking.wait();
        main->runUntilIdle();
        EXPECT_FALSE(mainTask.isFinished());
    }
    EXPECT_TRUE(mainTask.isFinished());
    EXPECT_EQ(trace, (std::vector<std::string>{"child wound down", "main task resumed on the main actor",
                                               "task spawned at quit started cancelled"}));
}

} // namespace
} // namespace zelk
