// The once-per-process initialisation and sessions across real threads. Also run under
// ThreadSanitizer.

#include "TranscribeFixture.h"

#include "Runtime/Runtime.h"
#include "ZELKSpeech/TranscribeSession.h"

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace zelk::test {
namespace {

class TranscribeThreads : public ::testing::Test {
protected:
    // Starts `threads` threads together on initializeBackends(); gives how many failed.
    static int initialiseTogether(int threads)
    {
        std::latch start(threads);
        std::atomic<int> failures{0};
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&] {
                start.arrive_and_wait();
                try {
                    TranscribeLibrary::initializeBackends();
                } catch (const TranscribeError&) {
                    ++failures;
                }
            });
        }
        for (auto& t : running)
            t.join();
        return failures.load();
    }

    TranscribeFixture fixture;
};

TEST_F(TranscribeThreads, ThreadsInitialisingAtOnceMakeOneLibraryCall)
{
    // A slow library call keeps the first caller inside while the others arrive.
    transcribe_test_delay(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT, 50000);
    EXPECT_EQ(initialiseTogether(8), 0);
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 1u);
}

TEST_F(TranscribeThreads, AFailedFirstInitialisationIsTriedAgainByTheNextCaller)
{
    transcribe_test_delay(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT, 20000);
    transcribe_test_fail(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT, 3, 1);
    EXPECT_EQ(initialiseTogether(8), 1);
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 2u);
}

TEST_F(TranscribeThreads, FeedsFromManyTasksReachTheLibraryOneAtATime)
{
    // Three sessions on the shared pool, each fed by several tasks at once. The library's
    // sessions are not safe for overlapping calls, so an overlap shows as a data race under
    // ThreadSanitizer and as lost samples otherwise.
    constexpr int kSessions = 3;
    constexpr int kTasksPerSession = 4;
    constexpr int kFeedsPerTask = 50;
    constexpr std::uint64_t kTotal = std::uint64_t(kTasksPerSession) * kFeedsPerTask * 320;
    ScriptedModel model;
    model.steps = {{kTotal - 1, "almost", ""}, {kTotal, "all", " fed"}};
    const QString path = fixture.write(model);

    std::vector<std::shared_ptr<TranscribeSession>> sessions;
    for (int s = 0; s < kSessions; ++s) {
        sessions.push_back(std::make_shared<TranscribeSession>(path, QStringLiteral("en-US")));
        spawn(sharedPool(), [session = sessions.back().get()]() -> Task<void> { co_await session->beginStream(); }).wait();
    }
    // The tasks hold plain pointers: the vector keeps the sessions until every task has ended,
    // and then is the last holder.
    std::vector<TaskHandle<void>> feeders;
    for (const auto& held : sessions) {
        TranscribeSession* session = held.get();
        for (int t = 0; t < kTasksPerSession; ++t) {
            feeders.push_back(spawn(sharedPool(), [session]() -> Task<void> {
                for (int i = 0; i < kFeedsPerTask; ++i)
                    co_await session->feed(std::vector<float>(320, 0.5f));
            }));
        }
    }
    for (auto& f : feeders) {
        f.wait();
        EXPECT_NO_THROW(f.get());
    }
    for (const auto& held : sessions) {
        auto final = spawn(sharedPool(), [session = held.get()]() -> Task<TranscribeSession::StreamText> {
            co_return co_await session->finalizeStream();
        });
        final.wait();
        EXPECT_EQ(final.get().combined(), QStringLiteral("all fed"));
    }
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_INIT_BACKENDS_DEFAULT), 1u);
    sessions.clear();
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_SESSION_FREE), std::uint64_t(kSessions));
}

} // namespace
} // namespace zelk::test
