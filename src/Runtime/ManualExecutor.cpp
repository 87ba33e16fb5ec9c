/*
 * Jobs from any thread wait in a locked queue until a caller runs them, oldest first, on its own
 * thread.
 */
#include "ManualExecutor.h"

namespace zelk {

ManualExecutor::~ManualExecutor() = default;

void ManualExecutor::enqueue(Job job)
{
    // Notified under the lock: a runner that sees the job may finish and destroy the
    // executor the moment the lock is released.
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    m_arrived.notify_all();
}

bool ManualExecutor::runOne()
{
    Job job;
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.empty())
            return false;
        job = std::move(m_jobs.front());
        // The job leaves the queue under the lock but runs after its release, so it can call
        // enqueue() here without deadlock.
        m_jobs.pop_front();
    }
    CurrentExecutorScope scope(this);
    job();
    return true;
}

std::size_t ManualExecutor::runUntilIdle()
{
    std::size_t count = 0;
    while (runOne())
        ++count;
    return count;
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        // The predicate is tested under the lock before sleeping, so a job queued since
        // runUntilIdle() returned is not missed.
        if (!m_arrived.wait_until(lock, deadline, [this] { return !m_jobs.empty(); })) {
            lock.unlock();
            // Time is up, but done() gets a last check after any late jobs have run.
            runUntilIdle();
            return done();
        }
    }
}

std::size_t ManualExecutor::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

} // namespace zelk
