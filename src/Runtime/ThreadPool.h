#pragma once

#include "Executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk {

// A fixed set of worker threads taking jobs from one queue. Detached tasks and actors run
// here. Jobs still queued when the pool is destroyed are dropped.
class ThreadPool final : public Executor {
public:
    explicit ThreadPool(unsigned threads);
    ~ThreadPool() override;

    void enqueue(Job job) override;

    // The process-wide pool: the runtime owner's (see RuntimeOwner).
    static ThreadPool& shared();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The executor that detached tasks and actors without an explicit target run on: the shared
// pool, unless a test put another executor in its place.
Executor& sharedPool();

// Puts `executor` in place of the shared pool for the scope's lifetime (tests).
class ScopedPoolOverride {
public:
    explicit ScopedPoolOverride(Executor& executor) noexcept;
    ~ScopedPoolOverride();
    ScopedPoolOverride(const ScopedPoolOverride&) = delete;
    ScopedPoolOverride& operator=(const ScopedPoolOverride&) = delete;

private:
    Executor* m_previous;
};

} // namespace zelk
