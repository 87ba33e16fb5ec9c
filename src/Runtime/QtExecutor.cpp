/*
 * Carries jobs from any thread to the Qt loop: enqueue() fills a locked queue and signals an
 * eventfd, whose notifier calls drain() on the loop's thread.
 */
#include "QtExecutor.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zelk {

QtExecutor::QtExecutor()
    : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_notifier(std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read))
{
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
}

QtExecutor::~QtExecutor()
{
    m_notifier.reset();
    ::close(m_wakeFd);
}

void QtExecutor::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // One wake-up covers the batch: three jobs queued before a drain cause one write.
        if (m_woken)
            return;
        m_woken = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

std::size_t QtExecutor::runQueued()
{
    std::size_t count = 0;
    while (const std::size_t ran = drain())
        count += ran;
    return count;
}

std::size_t QtExecutor::drain()
{
    std::uint64_t count = 0;
    // Clears the signal before the swap; read afterwards, it could swallow the wake-up of a job
    // queued in between, leaving m_woken set and the job stranded.
    [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
    std::deque<Job> jobs;
    {
        std::lock_guard lock(m_mutex);
        jobs.swap(m_jobs);
        m_woken = false;
    }
    CurrentExecutorScope scope(this);
    for (Job& job : jobs)
        job();
    return jobs.size();
}

} // namespace zelk
