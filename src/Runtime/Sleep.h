#pragma once

#include "Clock.h"
#include "Task.h"

#include <memory>
#include <mutex>

namespace zelk {

namespace detail {

// Shared by a sleeping coroutine, its timer and its cancel handler. The mutex is held while
// the sleep is being set up, so that a timer or a cancellation that comes at once waits
// until the ids are stored; whichever comes first wakes the coroutine.
struct SleepState {
    std::mutex mutex;
    bool woken = false;
    bool cancelled = false;
    ExecutorRef executor;
    std::coroutine_handle<> handle;
    std::shared_ptr<TaskContext> context;
    Clock::TimerId timer = 0;
    TaskContext::HandlerId cancelHandler = 0;

    void wake(bool byCancellation)
    {
        {
            std::lock_guard lock(mutex);
            if (woken)
                return;
            woken = true;
            cancelled = byCancellation;
        }
        resumeOn(executor, handle, context);
    }
};

struct SleepAwaiter {
    Clock* clock;
    Duration duration;
    bool throwOnCancel;
    std::shared_ptr<SleepState> state = std::make_shared<SleepState>();

    // A delay of zero or less is over at once, without a timer.
    bool await_ready() const noexcept { return duration <= Duration::zero(); }

    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle)
    {
        auto& promise = handle.promise();
        const Clock::Instant deadline = Clock::deadlineAfter(clock->now(), duration);
        std::lock_guard lock(state->mutex);
        state->executor = promise.executor;
        state->handle = handle;
        state->context = promise.context;
        if (promise.context) {
            state->cancelHandler = promise.context->addCancelHandler([state = state] { state->wake(true); });
            if (state->cancelHandler == 0) {
                state->woken = true;
                state->cancelled = true;
                return false;
            }
        }
        state->timer = clock->schedule(deadline, [state = state] { state->wake(false); });
        return true;
    }

    void await_resume()
    {
        if (duration <= Duration::zero()) {
            if (throwOnCancel)
                checkCancellation();
            return;
        }
        bool cancelled = false;
        {
            std::lock_guard lock(state->mutex);
            cancelled = state->cancelled;
        }
        if (state->context)
            state->context->removeCancelHandler(state->cancelHandler);
        if (cancelled && state->timer != 0)
            clock->cancelTimer(state->timer);
        if (cancelled && throwOnCancel)
            throw CancellationError();
    }
};

} // namespace detail

// `co_await sleepFor(d)` suspends for `d` on the current clock. A cancelled task wakes at
// once and the sleep counts as finished (no error). A delay of zero or less ends at once;
// Duration::max() sleeps until cancelled.
inline detail::SleepAwaiter sleepFor(Duration duration, Clock& clock = Clock::current())
{
    return detail::SleepAwaiter{&clock, duration, false};
}

// Like sleepFor, but throws CancellationError when the task is (or gets) cancelled.
inline detail::SleepAwaiter sleepForThrowing(Duration duration, Clock& clock = Clock::current())
{
    return detail::SleepAwaiter{&clock, duration, true};
}

} // namespace zelk
