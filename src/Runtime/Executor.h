#pragma once

#include <cstddef>
#include <functional>

namespace zelk {

using Job = std::function<void()>;

// Something that runs jobs. Coroutines of ours are bound to one executor at a time and
// every suspension resumes on it.
class Executor {
public:
    virtual ~Executor() = default;

    // Queues `job` to run later on this executor; never runs it inside the call.
    // Callable from any thread.
    virtual void enqueue(Job job) = 0;

    // The executor whose job is running on this thread, or nullptr outside any job.
    static Executor* current() noexcept;
};

// An executor whose jobs run on one thread's loop (the main actor's). The owner of that thread
// can also run them by hand, as the runtime does at quit once the loop has stopped.
class LoopExecutor : public Executor {
public:
    // Runs queued jobs, and those they queue meanwhile, until none is left; returns how many
    // ran. Only on the loop's thread, outside any job.
    virtual std::size_t runQueued() = 0;
};

// Marks `executor` as current on this thread for the scope's lifetime (executors use it
// around each job they run).
class CurrentExecutorScope {
public:
    explicit CurrentExecutorScope(Executor* executor) noexcept;
    ~CurrentExecutorScope();
    CurrentExecutorScope(const CurrentExecutorScope&) = delete;
    CurrentExecutorScope& operator=(const CurrentExecutorScope&) = delete;

private:
    Executor* m_previous;
};

} // namespace zelk
