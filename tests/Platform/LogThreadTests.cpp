#include "Platform/Log/Log.h"
#include "Platform/Log/LogSink.h"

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

// A sink that takes its time over each write and counts the writes that reach it after it
// was retired.
class SlowSink final : public LogSink {
public:
    std::atomic<bool> retired{false};
    std::atomic<int> writes{0};
    std::atomic<int> lateWrites{0};

    void write(const LogRecord&) override
    {
        ++writes;
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        if (retired)
            ++lateWrites;
    }
};

// Writers keep logging while sinks are installed and removed: once installSink(nullptr) has
// returned, the old sink may go, so no write may still be inside it.
TEST(LogThreads, RemovingASinkWaitsForTheWritesUsingIt)
{
    SlowSink sinks[2];
    std::atomic<bool> logging{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!stop) {
                if (logging)
                    Log::audio().info("chunk %{public}d", 1);
                else
                    std::this_thread::yield();
            }
        });
    }
    for (int round = 0; round < 60; ++round) {
        SlowSink& sink = sinks[round % 2];
        sink.retired = false;
        const int before = sink.writes;
        Log::installSink(&sink);
        logging = true;
        while (sink.writes < before + 4)
            std::this_thread::yield();
        logging = false;
        Log::installSink(nullptr);
        sink.retired = true;
    }
    stop = true;
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(sinks[0].lateWrites + sinks[1].lateWrites, 0);
}

} // namespace
} // namespace zelk
