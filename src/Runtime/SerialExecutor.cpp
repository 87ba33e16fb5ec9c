#include "SerialExecutor.h"

#include "ThreadPool.h"

#include <deque>
#include <mutex>

namespace zelk {

struct SerialExecutor::Queue {
    Executor* target = nullptr;
    SerialExecutor* owner = nullptr;
    std::mutex mutex;
    std::deque<Job> jobs;
    bool scheduled = false;

    static void drain(const std::shared_ptr<Queue>& queue)
    {
        for (;;) {
            Job job;
            Executor* owner = nullptr;
            {
                std::lock_guard lock(queue->mutex);
                if (queue->jobs.empty()) {
                    queue->scheduled = false;
                    return;
                }
                job = std::move(queue->jobs.front());
                queue->jobs.pop_front();
                owner = queue->owner;
            }
            CurrentExecutorScope scope(owner);
            job();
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
    std::lock_guard lock(m_queue->mutex);
    m_queue->owner = nullptr;
}

void SerialExecutor::enqueue(Job job)
{
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->jobs.push_back(std::move(job));
        if (m_queue->scheduled)
            return;
        m_queue->scheduled = true;
    }
    m_queue->target->enqueue([queue = m_queue] { Queue::drain(queue); });
}

} // namespace zelk
