/*
 * Checks how an await on a promise ends when settlement, cancellation, a timeout and the loss of
 * its producers compete. Tasks await the promise on an executor that the test drains step by step,
 * and report the ending as a word or a value. Whatever comes first decides: a settled promise
 * keeps its result, while a cancelled wait runs the cancel handler once. Copies of the promise
 * keep it open, so which lambdas and tasks hold one is part of each test's setup.
 */
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::RuntimeTest;

// How an await on a promise ended, as a word.
template <typename Awaiter>
Task<std::string> outcome(Awaiter awaiter)
{
    // The parameter is the awaiter, not the promise: a task holding a copy of the promise would
    // count as a producer and keep it from ever breaking.
    try {
        const int value = co_await awaiter;
        co_return std::to_string(value);
    } catch (const CancellationError&) {
        co_return std::string("cancelled");
    } catch (const BrokenPromiseError&) {
        co_return std::string("broken");
    } catch (const std::exception& e) {
        // Any other exception is reported by its text, such as "refused" for a rejected promise.
        // The two handlers above come first so that this general one cannot take their errors.
        co_return std::string(e.what());
    }
}

Task<int> awaitPromise(Promise<int> promise)
{
    co_return co_await promise.value();
}

class PromiseTest : public RuntimeTest {};

// A request whose reply never comes: the timeout ends the wait, and the code that made the
// request hears it in time to cancel it underneath.
TEST_F(PromiseTest, WithTimeoutEndsAWaitThatIsNeverAnsweredAndCancelsTheRequest)
{
    Promise<int> reply;
    int requestsCancelled = 0;
    reply.onCancel([&requestsCancelled] { ++requestsCancelled; });
    auto caller = spawn(executor, [reply]() -> Task<std::string> {
        try {
            co_return std::to_string(co_await withTimeout(2s, awaitPromise(reply)));
        } catch (const TimeoutError&) {
            co_return std::string("timed out");
        }
    });
    // Lets the caller start its timeout before the clock moves, so that 1999ms falls just short of
    // the 2s bound and one more millisecond reaches it.
    drain();
    advance(1999ms);
    EXPECT_FALSE(caller.isFinished());
    advance(1ms);
    ASSERT_TRUE(caller.isFinished());
    EXPECT_EQ(caller.get(), "timed out");
    // The timeout cancels the inner task, and through its await the promise, so the handler runs
    // exactly once.
    EXPECT_EQ(requestsCancelled, 1);
}

TEST_F(PromiseTest, CancellationAndSettlementDecideTheAwaitAndTheCancelHandler)
{
    struct Case {
        const char* name;
        // Steps around the awaiting task `h` and the promise `p`, with the executor drained
        // after each.
        std::vector<std::function<void(TaskHandle<std::string>&, Promise<int>&)>> steps;
        std::string expected;
        int handlerRuns;
    };
    auto cancel = [](TaskHandle<std::string>& h, Promise<int>&) { h.cancel(); };
    auto resolve = [](TaskHandle<std::string>&, Promise<int>& p) { p.resolve(7); };
    auto reject = [](TaskHandle<std::string>&, Promise<int>& p) {
        p.reject(std::make_exception_ptr(std::runtime_error("refused")));
    };
    // The first step decides. The handler runs only if the cancellation finds the promise
    // unsettled, and a second cancel does not run it again; resolving after a cancel does not
    // change the outcome.
    const std::vector<Case> cases = {
        {"cancelled while waiting", {cancel}, "cancelled", 1},
        {"cancelled twice", {cancel, cancel}, "cancelled", 1},
        {"resolved, then cancelled", {resolve, cancel}, "7", 0},
        {"cancelled, then resolved", {cancel, resolve}, "cancelled", 1},
        {"rejected", {reject}, "refused", 0},
        {"rejected, then cancelled", {reject, cancel}, "refused", 0},
    };
    for (const Case& c : cases) {
        Promise<int> promise;
        int handlerRuns = 0;
        promise.onCancel([&handlerRuns] { ++handlerRuns; });
        auto waiting = spawn(executor, outcome(promise.value()));
        drain();
        for (const auto& step : c.steps) {
            step(waiting, promise);
            drain();
        }
        ASSERT_TRUE(waiting.isFinished()) << c.name;
        EXPECT_EQ(waiting.get(), c.expected) << c.name;
        EXPECT_EQ(handlerRuns, c.handlerRuns) << c.name;
    }
}

TEST_F(PromiseTest, TaskCancelledBeforeItAwaitsEndsAtOnceAndTheLateHandlerRunsAtOnce)
{
    Promise<int> promise;
    Promise<void> gate;
    auto waiting = spawn(executor, [promise, gate]() -> Task<std::string> {
        co_await gate.value();
        co_return co_await outcome(promise.value());
    });
    drain();
    // The gate opens before the cancel, so the task gets past it and meets the cancellation at the
    // second await.
    gate.resolve();
    waiting.cancel();
    drain();
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_EQ(waiting.get(), "cancelled");

    int handlerRuns = 0;
    // No handler was there when the wait was cancelled, so the promise has to remember it.
    promise.onCancel([&handlerRuns] { ++handlerRuns; });
    EXPECT_EQ(handlerRuns, 1) << "registered after the cancellation, it runs at once";
}

TEST_F(PromiseTest, SettledPromiseIgnoresCancellationOfItsAwaiter)
{
    Promise<int> promise;
    promise.resolve(3);
    int handlerRuns = 0;
    promise.onCancel([&handlerRuns] { ++handlerRuns; });
    auto waiting = spawn(executor, outcome(promise.value()));
    // The cancel comes before the first drain, yet the await still delivers 3 because the promise
    // was settled earlier.
    waiting.cancel();
    drain();
    EXPECT_EQ(waiting.get(), "3");
    EXPECT_EQ(handlerRuns, 0);
}

TEST_F(PromiseTest, ThrowingCancelHandlerDoesNotReachTheCanceller)
{
    Promise<int> promise;
    promise.onCancel([] { throw std::runtime_error("cancel failed"); });
    auto waiting = spawn(executor, outcome(promise.value()));
    drain();
    EXPECT_NO_THROW(waiting.cancel());
    drain();
    EXPECT_EQ(waiting.get(), "cancelled");
}

// The producer side is every copy of the promise; an await in progress is not one of them.
TEST_F(PromiseTest, DroppingEveryProducerCopyFailsTheAwaitersInsteadOfHangingThem)
{
    struct Case {
        const char* name;
        // Copies held besides producer itself, so 0 means one in total and 2 means three.
        int producerCopies;
    };
    for (const Case& c : {Case{"the only copy", 0}, Case{"the last of three copies", 2}}) {
        std::optional<Promise<int>> producer(std::in_place);
        std::vector<std::function<void()>> callbacks;
        // These callbacks are never called; they only keep copies alive, as a pending request
        // would.
        for (int i = 0; i < c.producerCopies; ++i)
            callbacks.push_back([copy = *producer] { copy.resolve(1); });
        auto first = spawn(executor, outcome(producer->value()));
        auto second = spawn(executor, outcome(producer->value()));
        drain();
        producer.reset();
        drain();
        // With no other copy the reset has already failed both awaiters; with two left they must
        // still be waiting.
        EXPECT_EQ(first.isFinished(), c.producerCopies == 0) << c.name;
        // Destroys one copy at a time. The awaiters fail once the last has gone, not before.
        while (!callbacks.empty()) {
            callbacks.pop_back();
            drain();
        }
        ASSERT_TRUE(first.isFinished()) << c.name;
        ASSERT_TRUE(second.isFinished()) << c.name;
        EXPECT_EQ(first.get(), "broken") << c.name;
        EXPECT_EQ(second.get(), "broken") << c.name;
    }
}

TEST_F(PromiseTest, SettledPromiseOutlivesItsProducers)
{
    std::optional<Promise<int>> producer(std::in_place);
    producer->resolve(9);
    auto awaiter = producer->value();
    // The result was stored before the last producer went, so the awaiter reads 9 instead of a
    // broken promise.
    producer.reset();
    EXPECT_EQ(run(outcome(std::move(awaiter))), "9");
}

TEST_F(PromiseTest, MoveOnlyResultReachesItsAwaiter)
{
    Promise<std::unique_ptr<int>> promise;
    auto waiting = spawn(executor, [promise]() -> Task<int> {
        // A unique_ptr cannot be copied, so the result has to be moved all the way from resolve()
        // to this single awaiter.
        const std::unique_ptr<int> value = co_await promise.value();
        co_return *value;
    });
    drain();
    promise.resolve(std::make_unique<int>(4));
    drain();
    EXPECT_EQ(waiting.get(), 4);
}

} // namespace
} // namespace zelk
