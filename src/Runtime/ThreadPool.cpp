/*
 * Workers sleep on one condition variable, take jobs from the front of a mutex-guarded queue and
 * run them unlocked, so a job may enqueue more. Destruction sets the stop flag, wakes the workers
 * and joins them, waiting for jobs already running. Apart from that, an atomic pointer can
 * redirect sharedPool() to another executor.
 */
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>

namespace zelk {

namespace {
std::atomic<Executor*> g_poolOverride{nullptr};
}

ThreadPool::ThreadPool(unsigned threads)
{
    // Zero workers would leave jobs queued with nobody to run them.
    threads = std::max(1u, threads);
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadPool::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ThreadPool::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        CurrentExecutorScope scope(this);
        job();
    }
}

Executor& sharedPool()
{
    if (Executor* override = g_poolOverride.load(std::memory_order_acquire))
        return *override;
    return ThreadPool::shared();
}

// Nested overrides must end in reverse order, since each puts back the executor it replaced.
ScopedPoolOverride::ScopedPoolOverride(Executor& executor) noexcept
    : m_previous(g_poolOverride.exchange(&executor, std::memory_order_acq_rel))
{
}

ScopedPoolOverride::~ScopedPoolOverride()
{
    g_poolOverride.store(m_previous, std::memory_order_release);
}

} // namespace zelk
