#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace zelk {

using Job = std::function<void()>;

// A job that goes on with a suspended coroutine. An executor that has ended cannot run it and
// hands it to refuse() instead, so that what the coroutine belongs to can end rather than wait
// for ever.
class Resumption {
public:
    Resumption(std::function<void()> run, std::function<void()> refused)
        : m_run(std::move(run))
        , m_refused(std::move(refused))
    {
    }
    void operator()() const { m_run(); }
    void refuse() const
    {
        if (m_refused)
            m_refused();
    }

private:
    std::function<void()> m_run;
    std::function<void()> m_refused;
};

// Called by an executor that has ended for each job it will never run, outside its locks: a
// Resumption hears of it, any other job is dropped.
inline void refuse(const Job& job)
{
    if (const auto* resumption = job.target<Resumption>())
        resumption->refuse();
}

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

    // For an executor that may end before the coroutines bound to it (an actor's): what takes
    // its jobs and outlives it, refusing them once the executor has ended. Empty for an
    // executor that lives as long as the runtime (the main executor, the pool, a test's).
    virtual std::shared_ptr<Executor> lifeline() const { return nullptr; }
};

// How a suspended coroutine holds the executor it will resume on. A resumption queued after
// the executor ended is refused: nothing of its actor runs, and its task ends as cancelled.
class ExecutorRef {
public:
    ExecutorRef() = default;
    ExecutorRef(Executor* executor) // NOLINT(google-explicit-constructor): stands for the pointer
        : m_executor(executor)
    {
        if (!executor)
            return;
        if (auto lifeline = executor->lifeline()) {
            m_lifeline = lifeline;
            m_guarded = true;
        }
    }

    Executor* get() const noexcept { return m_executor; }
    explicit operator bool() const noexcept { return m_executor != nullptr; }
    friend bool operator==(const ExecutorRef& ref, const Executor* executor) noexcept { return ref.m_executor == executor; }

    // Queues `job` on the executor, or refuses it when the executor has ended. Any thread.
    void enqueue(Job job) const
    {
        if (!m_guarded) {
            m_executor->enqueue(std::move(job));
            return;
        }
        if (const auto target = m_lifeline.lock())
            target->enqueue(std::move(job));
        else
            refuse(job);
    }

private:
    Executor* m_executor = nullptr;
    std::weak_ptr<Executor> m_lifeline;
    bool m_guarded = false;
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
