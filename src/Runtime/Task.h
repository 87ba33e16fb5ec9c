#pragma once

#include "Executor.h"
#include "TaskContext.h"

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

namespace zelk {

namespace detail {

// What every coroutine of ours knows about itself: the executor it runs on and the task it
// belongs to. Awaiters read it from the awaiting coroutine's promise.
struct PromiseBase {
    ExecutorRef executor;
    std::shared_ptr<TaskContext> context;
};

// Queues the resumption of `handle` on `executor`, inside the task `context`. When the
// executor has ended and refuses it, the task is stranded: it ends as cancelled.
inline void resumeOn(const ExecutorRef& executor, std::coroutine_handle<> handle, std::shared_ptr<TaskContext> context)
{
    assert(executor && "coroutine resumed without an executor");
    std::function<void()> stranded;
    if (context)
        stranded = [context] { context->strand(); };
    executor.enqueue(Resumption(
        [handle, context = std::move(context)] {
            CurrentTaskScope scope(context.get());
            handle.resume();
        },
        std::move(stranded)));
}

template <typename Promise>
struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept
    {
        auto& promise = self.promise();
        if (!promise.continuation)
            return std::noop_coroutine();
        // Ended while the awaiter is still starting it: the awaiter goes on by itself.
        if (!promise.handedOver.exchange(true, std::memory_order_acq_rel))
            return std::noop_coroutine();
        // Resume the awaiter inline when it is on this executor already; otherwise hand it back
        // to its own executor. Nothing of this frame is touched after the hand-over: the awaiter
        // may destroy it at once on another thread.
        if (Executor::current() == promise.continuationExecutor)
            return promise.continuation;
        resumeOn(promise.continuationExecutor, promise.continuation, promise.context);
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

template <typename T>
struct TaskPromiseStorage : PromiseBase {
    std::variant<std::monostate, T, std::exception_ptr> result;
    template <typename U>
    void return_value(U&& value)
    {
        result.template emplace<1>(std::forward<U>(value));
    }
    void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
    T take()
    {
        if (result.index() == 2)
            std::rethrow_exception(std::get<2>(result));
        return std::move(std::get<1>(result));
    }
};

template <>
struct TaskPromiseStorage<void> : PromiseBase {
    std::exception_ptr error;
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace detail

// A lazy coroutine returning T. Awaiting it starts it inline on the awaiter's executor, in
// the awaiter's task; when it ends, the awaiter resumes on the executor it awaited from,
// wherever the Task itself finished (executor affinity). Exceptions travel through co_await.
template <typename T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::TaskPromiseStorage<T> {
        std::coroutine_handle<> continuation;
        ExecutorRef continuationExecutor;
        // Set by whichever comes first of the awaiter returning from starting the Task and
        // the Task ending; the second one resumes the awaiter.
        std::atomic<bool> handedOver{false};

        Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        detail::FinalAwaiter<promise_type> final_suspend() const noexcept { return {}; }
    };

    Task() = default;
    Task(Task&& other) noexcept
        : m_handle(std::exchange(other.m_handle, {}))
    {
    }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    ~Task() { destroy(); }

    bool isValid() const noexcept { return bool(m_handle); }

    auto operator co_await() && noexcept
    {
        assert(m_handle && "awaiting an empty Task");
        return Awaiter{m_handle};
    }

private:
    struct Awaiter {
        std::coroutine_handle<promise_type> handle;
        bool await_ready() const noexcept { return false; }
        // The Task is started by a plain call, not by a symmetric transfer: g++ does not turn
        // that transfer into a tail call when a sanitizer is on, so a Task that ends at once
        // would nest a frame per await and a long loop of awaits would overflow the stack.
        // When the Task has ended by the time the call returns, the awaiter goes on inline.
        template <typename Promise>
        bool await_suspend(std::coroutine_handle<Promise> awaiter) noexcept
        {
            auto& parent = awaiter.promise();
            auto& child = handle.promise();
            child.executor = parent.executor;
            child.context = parent.context;
            child.continuation = awaiter;
            child.continuationExecutor = parent.executor;
            handle.resume();
            return !child.handedOver.exchange(true, std::memory_order_acq_rel);
        }
        T await_resume() { return handle.promise().take(); }
    };

    explicit Task(std::coroutine_handle<promise_type> handle) noexcept
        : m_handle(handle)
    {
    }
    void destroy() noexcept
    {
        if (m_handle)
            std::exchange(m_handle, {}).destroy();
    }

    std::coroutine_handle<promise_type> m_handle;
};

// `co_await hop(executor)` moves the rest of the coroutine onto `executor` (continuing inline
// when it is already there). An actor's async members begin with it.
namespace detail {
struct HopAwaiter {
    Executor* target;
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) noexcept
    {
        auto& promise = handle.promise();
        promise.executor = target;
        if (Executor::current() == target)
            return false;
        resumeOn(target, handle, promise.context);
        return true;
    }
    void await_resume() const noexcept {}
};
} // namespace detail

inline detail::HopAwaiter hop(Executor& target) noexcept
{
    return detail::HopAwaiter{&target};
}

} // namespace zelk
