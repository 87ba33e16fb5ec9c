#include "SerialExecutor.h"

#include "ThreadPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zelk {

// Outlives the SerialExecutor for as long as a job or a suspended coroutine refers to it, and
// takes no job once the SerialExecutor is gone.
struct SerialExecutor::Queue final : Executor, std::enable_shared_from_this<SerialExecutor::Queue> {
    Executor* target = nullptr;
    SerialExecutor* owner = nullptr;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Job> jobs;
    bool scheduled = false;
    bool closed = false; // the SerialExecutor is gone: nothing runs any more
    bool running = false;
    std::thread::id runningOn;

    void enqueue(Job job) override
    {
        {
            std::unique_lock lock(mutex);
            if (closed) {
                lock.unlock();
                refuse(job);
                return;
            }
            jobs.push_back(std::move(job));
            if (scheduled)
                return;
            scheduled = true;
        }
        target->enqueue([queue = shared_from_this()] { drain(queue); });
    }

    static void drain(const std::shared_ptr<Queue>& queue)
    {
        for (;;) {
            Job job;
            Executor* owner = nullptr;
            {
                std::lock_guard lock(queue->mutex);
                queue->running = false;
                if (queue->closed || queue->jobs.empty()) {
                    queue->scheduled = false;
                    queue->idle.notify_all();
                    return;
                }
                job = std::move(queue->jobs.front());
                queue->jobs.pop_front();
                owner = queue->owner;
                queue->running = true;
                queue->runningOn = std::this_thread::get_id();
            }
            CurrentExecutorScope scope(owner);
            job();
            // The job and what it holds go while it still counts as running.
            job = nullptr;
        }
    }
};

SerialExecutor::SerialExecutor()
    : SerialExecutor(sharedPool())
{
}

SerialExecutor::SerialExecutor(Executor& target)
    : m_queue(std::make_shared<Queue>())
{
    m_queue->target = &target;
    m_queue->owner = this;
}

SerialExecutor::~SerialExecutor()
{
    std::deque<Job> dropped;
    {
        std::unique_lock lock(m_queue->mutex);
        m_queue->closed = true;
        m_queue->owner = nullptr;
        dropped.swap(m_queue->jobs);
        // A job of ours running on another thread ends before we do; one running on this
        // thread is the one destroying us.
        if (m_queue->running && m_queue->runningOn != std::this_thread::get_id())
            m_queue->idle.wait(lock, [this] { return !m_queue->running; });
    }
    // Refused outside the lock: ending a task, or what a job holds, may enqueue here as it goes.
    for (const Job& job : dropped)
        refuse(job);
}

void SerialExecutor::enqueue(Job job)
{
    m_queue->enqueue(std::move(job));
}

std::shared_ptr<Executor> SerialExecutor::lifeline() const
{
    return m_queue;
}

} // namespace zelk
