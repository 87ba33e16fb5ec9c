#include "Platform/Log/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// The first reads race from several threads (each test runs in a process of its own, so
// these are the first reads of the process); all get the one logger.
TEST(LogThreads, FirstReadsFromSeveralThreadsGetOneLogger)
{
    std::atomic<bool> go{false};
    std::vector<const Logger*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = i % 2 ? &Log::audio() : &Log::speech();
        });
    }
    go = true;
    const Logger* mainAudio = &Log::audio();
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], i % 2 ? mainAudio : &Log::speech());
    EXPECT_EQ(mainAudio->category(), QStringLiteral("audio"));
}

} // namespace
} // namespace zelk
