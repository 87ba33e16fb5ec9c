#pragma once

#include "InFlight.h"
#include "Task.h"
#include "ThreadPool.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace zelk {

namespace detail {

// Completion state shared by a spawned task and its handles.
struct JoinStateBase {
    std::shared_ptr<TaskContext> context = std::make_shared<TaskContext>();
    mutable std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<std::function<void()>> onDone;

    bool isDone() const
    {
        std::lock_guard lock(mutex);
        return done;
    }

    // Runs `callback` once the task has finished: at once (inline) when it has already.
    void whenDone(std::function<void()> callback)
    {
        {
            std::lock_guard lock(mutex);
            if (!done) {
                onDone.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

    void wait() const
    {
        std::unique_lock lock(mutex);
        const_cast<std::condition_variable&>(finished).wait(lock, [this] { return done; });
    }

protected:
    template <typename Store>
    void complete(Store&& store)
    {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(mutex);
            store();
            done = true;
            callbacks.swap(onDone);
        }
        finished.notify_all();
        for (auto& callback : callbacks)
            callback();
    }
};

template <typename T>
struct JoinState : JoinStateBase {
    std::variant<std::monostate, T, std::exception_ptr> result;
    bool taken = false;
    void succeed(T value)
    {
        complete([&] { result.template emplace<1>(std::move(value)); });
    }
    void fail(std::exception_ptr error)
    {
        complete([&] { result.template emplace<2>(std::move(error)); });
    }
    // A result that cannot be copied is moved out, once.
    T get()
    {
        std::lock_guard lock(mutex);
        if (!done)
            throw std::logic_error("task has not finished");
        if (result.index() == 2)
            std::rethrow_exception(std::get<2>(result));
        if constexpr (std::is_copy_constructible_v<T>) {
            return std::get<1>(result);
        } else {
            if (taken)
                throw std::logic_error("the task's result was taken already");
            taken = true;
            return std::move(std::get<1>(result));
        }
    }
};

template <>
struct JoinState<void> : JoinStateBase {
    std::exception_ptr error;
    void succeed()
    {
        complete([] {});
    }
    void fail(std::exception_ptr e)
    {
        complete([&] { error = std::move(e); });
    }
    void get() const
    {
        std::lock_guard lock(mutex);
        if (!done)
            throw std::logic_error("task has not finished");
        if (error)
            std::rethrow_exception(error);
    }
};

// Suspends the awaiting coroutine until `state` has finished; resumes it on its executor.
struct JoinAwaiter {
    std::shared_ptr<JoinStateBase> state;
    bool await_ready() const { return state->isDone(); }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle)
    {
        auto& promise = handle.promise();
        state->whenDone([executor = promise.executor, handle, context = promise.context] {
            resumeOn(executor, handle, context);
        });
    }
    void await_resume() const noexcept {}
};

// The self-destroying coroutine that runs a spawned task's body and records its outcome.
struct Driver {
    struct promise_type : PromiseBase {
        Driver get_return_object() noexcept { return Driver{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <typename F>
using SpawnResult = decltype(std::declval<std::invoke_result_t<F&>>().operator co_await().await_resume());

// What a spawned task owns until it has ended: its body, on the heap so that it can be
// destroyed before the end is published (a coroutine's parameters live as long as its frame,
// and moving a body out of one leaves a copy behind when its captures cannot be moved), and
// the end to publish. It is the driving coroutine's parameter, so it goes with the frame
// however the frame goes: a task whose frame is destroyed before its end (stranded, its actor
// gone) publishes that it ended as cancelled.
template <typename T, typename F>
struct TaskRun {
    std::shared_ptr<JoinState<T>> state;
    std::unique_ptr<F> body;
    InFlightEntry inFlight;

    TaskRun(std::shared_ptr<JoinState<T>> joinState, std::unique_ptr<F> taskBody, InFlightEntry entry)
        : state(std::move(joinState))
        , body(std::move(taskBody))
        , inFlight(std::move(entry))
    {
    }
    TaskRun(const TaskRun&) = delete;
    TaskRun& operator=(const TaskRun&) = delete;
    ~TaskRun()
    {
        // The body's captures go before anyone hears of the end, as on a task's own end.
        body.reset();
        if (!state)
            return;
        state->fail(std::make_exception_ptr(CancellationError()));
        leaveInFlight(inFlight);
    }
};

template <typename T, typename F>
Driver drive(std::unique_ptr<TaskRun<T, F>> run)
{
    // The outcome is published only once the body and its captures are gone, so that whoever
    // waits for the task never races with their destruction on the task's thread.
    std::exception_ptr failure;
    [[maybe_unused]] std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::invoke(*run->body);
        else
            value.emplace(co_await std::invoke(*run->body));
    } catch (...) {
        failure = std::current_exception();
    }
    run->body.reset();
    // Ended by itself: nothing may strand (destroy) this frame any more.
    const std::shared_ptr<JoinState<T>> state = std::move(run->state);
    state->context->setOnStranded(nullptr);
    if (failure)
        state->fail(std::move(failure));
    else if constexpr (std::is_void_v<T>)
        state->succeed();
    else
        state->succeed(std::move(*value));
    leaveInFlight(run->inFlight);
}

} // namespace detail

// A handle on a spawned task. Copyable; letting go of it neither cancels nor waits for the
// task.
template <typename T>
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::JoinState<T>> state)
        : m_state(std::move(state))
    {
    }

    bool isValid() const noexcept { return bool(m_state); }

    // Asks the task to stop: its sleeps and stream reads end early, isCancelled() turns true.
    void cancel() const { m_state->context->cancel(); }
    bool isCancelled() const { return m_state->context->isCancelled(); }
    bool isFinished() const { return m_state->isDone(); }

    // `co_await handle.join()` waits until the task has ended, however it ended; never throws.
    detail::JoinAwaiter join() const { return detail::JoinAwaiter{m_state}; }

    // Waits for the task and gives its result, rethrowing what it threw.
    // The Task holds the task's state itself, so it may outlive this handle.
    Task<T> value() const { return valueOf(m_state); }

    // The result of a finished task (rethrows what it threw); throws std::logic_error when the
    // task has not finished. For tests and synchronous callers. A result that cannot be copied
    // is taken by the first get() or value(); later ones throw std::logic_error.
    T get() const { return m_state->get(); }

    // Blocks the calling thread until the task has ended. Only for main() and tests: never on
    // an executor's thread.
    void wait() const { m_state->wait(); }

    const std::shared_ptr<detail::JoinState<T>>& state() const noexcept { return m_state; }

private:
    static Task<T> valueOf(std::shared_ptr<detail::JoinState<T>> state)
    {
        detail::JoinAwaiter joined{state};
        co_await joined;
        co_return state->get();
    }

    std::shared_ptr<detail::JoinState<T>> m_state;
};

// Starts `body()` (a callable returning a Task) as a new task on `executor`. The task is
// queued, never run inside this call; `body` is kept alive until the task ends, so a lambda's
// captures stay valid across its suspensions, and is released, whatever its captures' types,
// before the end is published. The runtime owner cancels and awaits the task at quit; once
// quitting has begun, a new task starts cancelled. A task that can never go on because an
// executor it waits to resume on has ended (an actor destroyed meanwhile) ends as cancelled:
// its frames are destroyed, and its handles and the runtime owner see it end.
template <typename F>
auto spawn(Executor& executor, F&& body) -> TaskHandle<detail::SpawnResult<std::decay_t<F>>>
{
    using T = detail::SpawnResult<std::decay_t<F>>;
    using Body = std::decay_t<F>;
    auto state = std::make_shared<detail::JoinState<T>>();
    detail::Driver driver = detail::drive(std::make_unique<detail::TaskRun<T, Body>>(
        state, std::make_unique<Body>(std::forward<F>(body)), detail::enterInFlight(state->context)));
    const ExecutorRef home(&executor);
    driver.handle.promise().executor = home;
    driver.handle.promise().context = state->context;
    // A resumption of the task was refused: its coroutine can never go on. Its frames go on the
    // executor it was spawned on, behind whatever runs there now (a caller of the actor may
    // still be returning from starting it), or here when that executor has ended too.
    state->context->setOnStranded([home, handle = driver.handle] {
        const auto destroy = [handle] { handle.destroy(); };
        home.enqueue(Resumption(destroy, destroy));
    });
    detail::resumeOn(home, driver.handle, state->context);
    return TaskHandle<T>(std::move(state));
}

// Starts an existing lazy Task as a new task on `executor`.
template <typename T>
TaskHandle<T> spawn(Executor& executor, Task<T> task)
{
    return spawn(executor, [task = std::move(task)]() mutable { return std::move(task); });
}

// Starts `body()` as a task of its own on the shared pool, bound to no actor.
template <typename F>
auto spawnDetached(F&& body)
{
    return spawn(sharedPool(), std::forward<F>(body));
}

} // namespace zelk
