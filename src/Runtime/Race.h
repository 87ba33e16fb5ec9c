#pragma once

#include "Sleep.h"
#include "TaskHandle.h"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace zelk {

// Thrown by withTimeout when the time ran out first.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError()
        : std::runtime_error("timed out")
    {
    }
};

namespace detail {

// Resumes the awaiting coroutine as soon as either of two tasks has ended; gives 0 or 1.
struct FirstDoneAwaiter {
    std::shared_ptr<JoinStateBase> first;
    std::shared_ptr<JoinStateBase> second;
    struct Shared {
        std::atomic<int> winner{-1};
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> handle)
    {
        auto& promise = handle.promise();
        // Everything is copied out of this awaiter first: once the first registration is made,
        // the coroutine may resume on another thread and free its frame, this awaiter with it.
        const std::shared_ptr<JoinStateBase> a = first;
        const std::shared_ptr<JoinStateBase> b = second;
        auto onDone = [shared = shared, executor = promise.executor, handle, context = promise.context](int index) {
            int none = -1;
            if (shared->winner.compare_exchange_strong(none, index))
                resumeOn(executor, handle, context);
        };
        a->whenDone([onDone] { onDone(0); });
        b->whenDone([onDone] { onDone(1); });
    }
    int await_resume() const noexcept { return shared->winner.load(); }
};

// Cancels both children when the task that raced them is cancelled, for its lifetime.
class CancelLink {
public:
    CancelLink(std::shared_ptr<TaskContext> parent, std::shared_ptr<TaskContext> a, std::shared_ptr<TaskContext> b)
        : m_parent(std::move(parent))
    {
        if (!m_parent)
            return;
        auto cancelBoth = [a, b] {
            a->cancel();
            b->cancel();
        };
        m_id = m_parent->addCancelHandler(cancelBoth);
        if (m_id == 0)
            cancelBoth();
    }
    ~CancelLink()
    {
        if (m_parent)
            m_parent->removeCancelHandler(m_id);
    }
    CancelLink(const CancelLink&) = delete;
    CancelLink& operator=(const CancelLink&) = delete;

private:
    std::shared_ptr<TaskContext> m_parent;
    TaskContext::HandlerId m_id = 0;
};

// The running coroutine's own executor and task, read from its promise.
struct Self {
    Executor* executor = nullptr;
    std::shared_ptr<TaskContext> context;
};
struct SelfAwaiter {
    Self self;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> handle) noexcept
    {
        self.executor = handle.promise().executor.get();
        self.context = handle.promise().context;
        return false;
    }
    Self await_resume() noexcept { return std::move(self); }
};

inline Task<void> sleepTask(Duration duration, Clock* clock)
{
    co_await sleepFor(duration, *clock);
}

} // namespace detail

// Runs two tasks at once, as children of the current task, on the current executor. The
// first to end gives the result (or its error); the other is cancelled and awaited before
// race returns. Cancelling the racing task cancels both.
template <typename T>
Task<T> race(Task<T> first, Task<T> second)
{
    detail::SelfAwaiter selfAwaiter;
    const detail::Self self = co_await selfAwaiter;
    auto a = spawn(*self.executor, std::move(first));
    auto b = spawn(*self.executor, std::move(second));
    detail::CancelLink link(self.context, a.state()->context, b.state()->context);
    detail::FirstDoneAwaiter firstDone{a.state(), b.state()};
    const int winner = co_await firstDone;
    if (winner == 0) {
        b.cancel();
        co_await b.join();
        co_return co_await a.value();
    }
    a.cancel();
    co_await a.join();
    co_return co_await b.value();
}

// Runs `work` as a child task with a time limit on `clock`. When the limit passes first, the
// work is cancelled and awaited, then TimeoutError is thrown; when the task itself is
// cancelled meanwhile, CancellationError is thrown instead.
template <typename T>
Task<T> withTimeout(Duration limit, Task<T> work, Clock& clock = Clock::current())
{
    detail::SelfAwaiter selfAwaiter;
    const detail::Self self = co_await selfAwaiter;
    auto worker = spawn(*self.executor, std::move(work));
    auto timer = spawn(*self.executor, detail::sleepTask(limit, &clock));
    detail::CancelLink link(self.context, worker.state()->context, timer.state()->context);
    detail::FirstDoneAwaiter firstDone{worker.state(), timer.state()};
    const int winner = co_await firstDone;
    if (winner == 0) {
        timer.cancel();
        co_await timer.join();
        co_return co_await worker.value();
    }
    worker.cancel();
    co_await worker.join();
    if (self.context && self.context->isCancelled())
        throw CancellationError();
    throw TimeoutError();
}

} // namespace zelk
