/*
 * Queues jobs under a mutex and signals an eventfd, so that a worker asleep in poll notices new
 * jobs and the stop request alike.
 */
#include "PasteboardWorker.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace zelk {

JobThread::JobThread()
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

JobThread::~JobThread()
{
    stop();
    ::close(m_wakeFd);
}

void JobThread::start(std::function<void()> loop)
{
    m_thread = std::thread(std::move(loop));
}

void JobThread::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_thread.join();
}

void JobThread::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    wake();
}

// Pass an empty deque, since its contents are swapped into the queue. Call clearWake() first:
// clearing afterwards could swallow the wake of a job posted in between.
bool JobThread::takeJobs(std::deque<std::function<void()>>& jobs)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    jobs.swap(m_jobs);
    return true;
}

void JobThread::clearWake()
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
}

void JobThread::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

} // namespace zelk
