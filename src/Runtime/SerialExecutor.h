#pragma once

#include "Executor.h"

#include <memory>

namespace zelk {

// Runs its jobs one at a time, in order, on a target executor (the shared pool unless
// given). An actor owns one and starts each async member with `co_await hop(m_executor)`.
// Once destroyed it runs and resumes nothing: its destructor drops the queued jobs and waits
// for a job running on another thread to end. A resumption it can no longer run (one queued,
// or a coroutine of it woken afterwards by a sleep ending, a promise settled, a stream
// element) is refused, and the spawned task it belongs to ends as cancelled.
class SerialExecutor final : public Executor {
public:
    SerialExecutor();
    explicit SerialExecutor(Executor& target);
    ~SerialExecutor() override;

    void enqueue(Job job) override;
    std::shared_ptr<Executor> lifeline() const override;

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};

} // namespace zelk
