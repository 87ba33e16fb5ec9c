/*
 * Drives a stream from both ends: a continuation that yields, finishes or reports an error, and a
 * consumer task that awaits next(). The executor moves on when the test drains it, so a test
 * decides whether the consumer is already waiting when something happens at the other end. The
 * cases settle what the buffer keeps, how an ending reaches a waiting consumer, and which ending
 * the termination callback hears. A drain before a yield, cancel or release therefore matters: it
 * is what puts the consumer into its wait.
 */
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zelk {
namespace {

using test::RuntimeTest;

class AsyncStreamTest : public RuntimeTest {
protected:
    // Reads the stream to its end; records an error's text as the last element.
    static Task<std::vector<int>> readAll(AsyncStream<int>& stream)
    {
        // The task holds the stream by reference, so the stream must outlive it. Tests that
        // destroy the stream during a read use a coroutine of their own over an optional.
        std::vector<int> out;
        try {
            while (auto value = co_await stream.next())
                out.push_back(*value);
        } catch (const std::runtime_error&) {
            // The tests yield no negative numbers, so -1 can only mean the error. Just
            // runtime_error is turned into an element; a logic_error passes on to the task's
            // handle.
            out.push_back(-1);
        }
        co_return out;
    }
};

TEST_F(AsyncStreamTest, NewestPolicyKeepsTheLastElementsInOrder)
{
    auto [stream, continuation] = AsyncStream<int>::make(BufferingPolicy::newest(64));
    int dropped = 0;
    // Nobody reads yet, so 0 to 63 fill the buffer and each of the 36 yields from 64 to 99 pushes
    // out the oldest element. That loses 0 to 35 and leaves 36 to 99.
    for (int i = 0; i < 100; ++i)
        dropped += continuation.yield(i) == YieldResult::droppedOldest;
    // Without this the reader below would take the 64 kept elements and then wait for more;
    // finishing does not discard them.
    continuation.finish();
    EXPECT_EQ(dropped, 36);

    std::vector<int> expected;
    for (int i = 36; i < 100; ++i)
        expected.push_back(i);
    EXPECT_EQ(run(readAll(stream)), expected);
}

TEST_F(AsyncStreamTest, ConsumerWaitsForElementsAndEndsAtFinish)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    auto reader = spawn(executor, readAll(stream));
    drain();
    EXPECT_FALSE(reader.isFinished());
    continuation.yield(1);
    drain();
    // No drain separates these calls, so 2, 3 and the end are all in place before the reader runs
    // again, and it must still see them in that order.
    continuation.yield(2);
    continuation.yield(3);
    continuation.finish();
    // A yield after the finish is refused, which is why 4 is missing from the result.
    EXPECT_EQ(continuation.yield(4), YieldResult::terminated);
    drain();
    ASSERT_TRUE(reader.isFinished());
    EXPECT_EQ(reader.get(), (std::vector<int>{1, 2, 3}));
}

TEST_F(AsyncStreamTest, ErrorIsThrownAfterTheBufferedElements)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    continuation.yield(5);
    // The error queues behind the buffered 5 instead of replacing it, so the reader records 5 and
    // then -1.
    continuation.finish(std::make_exception_ptr(std::runtime_error("engine failed")));
    EXPECT_EQ(run(readAll(stream)), (std::vector<int>{5, -1}));
}

TEST_F(AsyncStreamTest, OnTerminationHearsHowTheStreamEnded)
{
    struct Case {
        const char* name;
        std::function<void(AsyncStream<int>&, AsyncStream<int>::Continuation&)> end;
        StreamTermination expected;
    };
    const std::vector<Case> cases = {
        {"finish", [](auto&, auto& c) { c.finish(); }, StreamTermination::finished},
        {"finish with error", [](auto&, auto& c) { c.finish(std::make_exception_ptr(std::runtime_error("x"))); },
         StreamTermination::finished},
        {"stream destroyed", [](auto& s, auto&) { s = AsyncStream<int>(); }, StreamTermination::cancelled},
    };
    for (const Case& c : cases) {
        auto [stream, continuation] = AsyncStream<int>::make();
        std::vector<StreamTermination> heard;
        continuation.setOnTermination([&heard](StreamTermination how) { heard.push_back(how); });
        c.end(stream, continuation);
        // The stream has already ended here, so this second finish must add nothing: the callback
        // hears one ending, the first. With no drain in between, it has to run within these calls.
        continuation.finish();
        EXPECT_EQ(heard, std::vector<StreamTermination>{c.expected}) << c.name;
    }
}

TEST_F(AsyncStreamTest, CancellingTheConsumerEndsNextQuietlyAndTerminatesTheStream)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    std::vector<StreamTermination> heard;
    continuation.setOnTermination([&heard](StreamTermination how) { heard.push_back(how); });
    auto reader = spawn(executor, readAll(stream));
    drain();
    reader.cancel();
    drain();
    ASSERT_TRUE(reader.isFinished());
    // Cancellation makes next() return no value rather than throw, so readAll leaves its loop
    // normally with an empty result.
    EXPECT_EQ(reader.get(), std::vector<int>{}) << "no error, no element";
    EXPECT_EQ(heard, std::vector<StreamTermination>{StreamTermination::cancelled});
    EXPECT_EQ(continuation.yield(1), YieldResult::terminated);
}

TEST_F(AsyncStreamTest, AlreadyCancelledConsumerGetsNothing)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    // The gate holds the task back from next() until it has been cancelled, so the stream meets a
    // consumer that was cancelled before it ever waited.
    Promise<void> gate;
    auto reader = spawn(executor, [&stream, gate]() -> Task<bool> {
        co_await gate.value();
        auto value = co_await stream.next();
        co_return value.has_value();
    });
    drain();
    // Resolved before the cancel, so that the wait on the gate succeeds. The other way round, the
    // task would end at the gate with a cancellation error and never reach next().
    gate.resolve();
    reader.cancel();
    drain();
    EXPECT_FALSE(reader.get());
    EXPECT_EQ(continuation.yield(1), YieldResult::terminated);
}

// Elements yielded while the consumer waits go to it before the buffer's limit applies.
TEST_F(AsyncStreamTest, ElementYieldedIntoAWaitingConsumerBypassesTheBufferingPolicy)
{
    struct Case {
        const char* name;
        BufferingPolicy policy;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"unbounded", BufferingPolicy::unbounded(), {1, 2, 3}},
        {"newest 1", BufferingPolicy::newest(1), {1, 3}},
        {"newest 0", BufferingPolicy::newest(0), {1}},
    };
    for (const Case& c : cases) {
        auto [stream, continuation] = AsyncStream<int>::make(c.policy);
        auto reader = spawn(executor, readAll(stream));
        drain();
        // The consumer waits; 1 goes to it, 2 and 3 meet the buffer before it runs again.
        continuation.yield(1);
        // The consumer has been handed 1 but has not run, so it no longer counts as waiting. With
        // newest(1), 2 is buffered and then pushed out by 3, giving 1 and 3; with newest(0) both
        // are lost.
        continuation.yield(2);
        continuation.yield(3);
        continuation.finish();
        drain();
        ASSERT_TRUE(reader.isFinished()) << c.name;
        EXPECT_EQ(reader.get(), c.expected) << c.name;
    }
}

TEST_F(AsyncStreamTest, ReleasingOrReplacingTheConsumersEndEndsAWaitingNext)
{
    struct Case {
        const char* name;
        std::function<void(std::optional<AsyncStream<int>>&)> release;
    };
    const std::vector<Case> cases = {
        {"destroyed", [](auto& stream) { stream.reset(); }},
        {"replaced by an empty stream", [](auto& stream) { *stream = AsyncStream<int>(); }},
        {"replaced by another stream", [](auto& stream) { *stream = AsyncStream<int>::make().first; }},
    };
    for (const Case& c : cases) {
        auto [made, continuation] = AsyncStream<int>::make();
        // Held in an optional so that a case can destroy the consumer's end or assign over it
        // while the reader is suspended in its next().
        std::optional<AsyncStream<int>> stream(std::move(made));
        std::vector<StreamTermination> heard;
        continuation.setOnTermination([&heard](StreamTermination how) { heard.push_back(how); });
        auto reader = spawn(executor, [&stream]() -> Task<bool> {
            // The coroutine goes through the optional just once, before the release. Touching it
            // again afterwards would be undefined in the case that empties it.
            auto value = co_await stream->next();
            co_return value.has_value();
        });
        drain();
        ASSERT_FALSE(reader.isFinished()) << c.name;
        c.release(stream);
        drain();
        ASSERT_TRUE(reader.isFinished()) << c.name;
        EXPECT_FALSE(reader.get()) << c.name;
        EXPECT_EQ(heard, std::vector<StreamTermination>{StreamTermination::cancelled}) << c.name;
        EXPECT_EQ(continuation.yield(1), YieldResult::terminated) << c.name;
    }
}

TEST_F(AsyncStreamTest, SecondWaitingNextIsAnErrorAndTheFirstKeepsWaiting)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    auto first = spawn(executor, readAll(stream));
    drain();
    auto second = spawn(executor, [&stream]() -> Task<std::optional<int>> { co_return co_await stream.next(); });
    drain();
    ASSERT_TRUE(second.isFinished());
    // Two consumers cannot wait at once. The error goes to the newcomer, and the 4 yielded next
    // still reaches the first.
    EXPECT_THROW(second.get(), std::logic_error);
    continuation.yield(4);
    continuation.finish();
    drain();
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.get(), std::vector<int>{4});
}

TEST_F(AsyncStreamTest, ThrowingTerminationCallbackDoesNotReachWhoeverEndedTheStream)
{
    struct Case {
        const char* name;
        std::function<void(TaskHandle<std::vector<int>>&, std::optional<AsyncStream<int>>&,
                           AsyncStream<int>::Continuation&)>
            end;
    };
    const std::vector<Case> cases = {
        {"cancel", [](auto& reader, auto&, auto&) { reader.cancel(); }},
        {"finish", [](auto&, auto&, auto& continuation) { continuation.finish(); }},
        {"release", [](auto&, auto& stream, auto&) { stream.reset(); }},
    };
    for (const Case& c : cases) {
        auto [made, continuation] = AsyncStream<int>::make();
        std::optional<AsyncStream<int>> stream(std::move(made));
        continuation.setOnTermination([](StreamTermination) { throw std::runtime_error("callback failed"); });
        auto reader = spawn(executor, [&stream]() -> Task<std::vector<int>> {
            std::vector<int> out;
            // A release empties the optional, so the loop relies on next() returning no value:
            // that ends it before stream is dereferenced again.
            while (auto value = co_await stream->next())
                out.push_back(*value);
            co_return out;
        });
        drain();
        // The callback can run inside the call that ends the stream, so its exception has to be
        // swallowed there. The reader must also still be woken, which the checks below confirm.
        EXPECT_NO_THROW(c.end(reader, stream, continuation)) << c.name;
        drain();
        ASSERT_TRUE(reader.isFinished()) << c.name;
        EXPECT_EQ(reader.get(), std::vector<int>{}) << c.name;
    }
}

} // namespace
} // namespace zelk
