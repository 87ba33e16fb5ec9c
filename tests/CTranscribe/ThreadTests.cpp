// Several sessions used from several threads at once. Also run under ThreadSanitizer.

#include "LibraryFixture.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace zelk::test {
namespace {

// Eight threads wait at a latch and then enter the library together, in one test each with a
// session of its own, in the other all initialising it. They report trouble through a shared
// atomic counter, which is read after all of them are joined.
class LibraryThreads : public LibraryTest {};

TEST_F(LibraryThreads, SessionsOnSeveralThreadsRunIndependently)
{
    ScriptedModel model;
    // Three feeds of 50 make 150 samples, past the step at 100 but short of the one at 200, so
    // every finalized stream must read "one t".
    model.steps = {{100, "one", " t"}, {200, "one two", ""}};
    const std::string file = write(model);
    constexpr int kThreads = 8;
    constexpr int kStreams = 50;
    std::latch start(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The threads borrow the locals by reference, so they must be joined before this function
        // returns.
        threads.emplace_back([&] {
            start.arrive_and_wait();
            // Opening, streaming and freeing, all at the same time as the other threads.
            auto session = openOrFail(file);
            const std::vector<float> samples(50, 0.5f);
            for (int i = 0; i < kStreams; ++i) {
                if (begin(session.get(), "en-US") != TRANSCRIBE_STATUS_OK)
                    ++wrong;
                // The results of feeding and finalizing are not checked here; a failed call would
                // show in the text or the total compared below.
                for (int k = 0; k < 3; ++k)
                    transcribe_stream_feed(session.get(), samples.data(), 50, nullptr);
                transcribe_stream_finalize(session.get(), nullptr);
                if (!(text(session.get()) == Text{"one t", "", 150, true}))
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each session is freed as its thread's function ends, so after the joins the count is one per
    // thread.
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_SESSION_FREE), std::uint64_t(kThreads));
}

TEST_F(LibraryThreads, InitialisationFromSeveralThreadsAtOnceSucceedsForAll)
{
    transcribe_test_reset();
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            // Every caller must get OK, including those that arrive while another is still
            // initialising.
            if (transcribe_init_backends_default() != TRANSCRIBE_STATUS_OK)
                ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    auto session = openOrFail(write(ScriptedModel{}));
    EXPECT_TRUE(session);
}

} // namespace
} // namespace zelk::test
