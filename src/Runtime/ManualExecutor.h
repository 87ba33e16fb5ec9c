#pragma once

#include "Executor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zelk {

// An executor that runs its jobs only when told to, on the thread that tells it. Tests use
// it as the main actor and for actors, so that every interleaving is explicit.
// enqueue() may be called from any thread; the run functions from one thread at a time.
class ManualExecutor final : public LoopExecutor {
public:
    ManualExecutor() = default;
    ~ManualExecutor() override;

    void enqueue(Job job) override;

    // Runs the oldest queued job; false when none was queued.
    bool runOne();
    // Runs jobs, including those queued meanwhile, until none is left; returns how many ran.
    std::size_t runUntilIdle();
    std::size_t runQueued() override { return runUntilIdle(); }
    // Runs jobs as they arrive (also from other threads) until `done()` holds; false when
    // `timeout` passes first. For tests about threads.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Job> m_jobs;
};

} // namespace zelk
