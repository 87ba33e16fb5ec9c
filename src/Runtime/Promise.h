#pragma once

#include "Task.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace zelk {

// Thrown to the awaiters of a promise whose every copy was dropped before it was settled:
// the callback that should have answered will never run.
class BrokenPromiseError : public std::runtime_error {
public:
    BrokenPromiseError()
        : std::runtime_error("promise dropped without a result")
    {
    }
};

namespace detail {
template <typename T>
struct PromiseValue {
    std::optional<T> value;
};
template <>
struct PromiseValue<void> {
    bool value = false;
};

// Runs a handler that belongs to the code that registered it; what it throws is dropped, so
// that it never reaches the thread that cancelled or ended something.
inline void invokeQuietly(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (...) {
    }
}
} // namespace detail

// A one-time result that arrives from anywhere, typically a callback on a library's thread
// (PulseAudio, X11, D-Bus, the network), and is awaited by coroutines.
//
//  - `co_await promise.value()` gives the result (or rethrows the rejection) and resumes the
//    awaiting coroutine on its own executor. The first resolve or reject wins; later ones do
//    nothing.
//  - Cancellation: when the awaiting task is cancelled before the promise is settled (also
//    when it was cancelled before it began to wait), the await ends with CancellationError.
//    So `withTimeout(d, task awaiting a promise)` times out.
//  - `onCancel(handler)` lets the code that made the request cancel it underneath
//    (pa_operation_cancel, QNetworkReply::abort, dropping a D-Bus pending call). The handler
//    runs once, on the cancelling thread, outside any lock of the runtime, when the first
//    awaiter is cancelled before settlement; at once when that has happened already. It never
//    runs once the promise is settled, and settling drops it. What it throws is dropped. It
//    must not hold a copy of the promise itself (that copy would keep the promise unbroken).
//  - Ownership: copies of a Promise are its producer side and share one state; a callback
//    that will settle it holds one. When the last copy is dropped unsettled, the promise is
//    rejected with BrokenPromiseError, so its awaiters fail instead of hanging. An await in
//    progress refers to the state without counting as a copy.
template <typename T>
class Promise {
    // One suspended awaiter. Guarded by the state's mutex.
    struct Waiter {
        ExecutorRef executor;
        std::coroutine_handle<> handle;
        std::shared_ptr<TaskContext> context;
        TaskContext::HandlerId cancelHandler = 0;
        bool cancelled = false;
    };

    struct State {
        mutable std::mutex mutex;
        std::condition_variable settledSignal;
        detail::PromiseValue<T> result;
        std::exception_ptr error;
        bool settled = false;
        bool cancelRequested = false; // an awaiter was cancelled before settlement
        std::atomic<long> producers{1};
        std::vector<std::shared_ptr<Waiter>> waiters;
        std::vector<std::function<void()>> cancelHandlers;

        // Takes its own reference: a blocking waiter may drop the promise the moment it sees
        // the result, while the waiters are still being resumed.
        template <typename Store>
        static bool settle(std::shared_ptr<State> state, Store&& store)
        {
            std::vector<std::shared_ptr<Waiter>> waiters;
            std::vector<std::function<void()>> dropped;
            {
                std::lock_guard lock(state->mutex);
                if (state->settled)
                    return false;
                store(*state);
                state->settled = true;
                waiters.swap(state->waiters);
                dropped.swap(state->cancelHandlers);
            }
            state->settledSignal.notify_all();
            for (const auto& waiter : waiters)
                detail::resumeOn(waiter->executor, waiter->handle, waiter->context);
            return true;
        }

        // The awaiting task of `waiter` was cancelled: ends its wait unless the promise was
        // settled first, and runs the cancel handlers on the first such cancellation.
        static void cancel(const std::shared_ptr<State>& state, const std::shared_ptr<Waiter>& waiter)
        {
            std::vector<std::function<void()>> handlers;
            bool resume = false;
            {
                std::lock_guard lock(state->mutex);
                if (state->settled)
                    return;
                waiter->cancelled = true;
                const auto it = std::find(state->waiters.begin(), state->waiters.end(), waiter);
                if (it != state->waiters.end()) {
                    state->waiters.erase(it);
                    resume = true;
                }
                if (!state->cancelRequested) {
                    state->cancelRequested = true;
                    handlers.swap(state->cancelHandlers);
                }
            }
            // The request is cancelled underneath before the awaiter goes on.
            for (const auto& handler : handlers)
                detail::invokeQuietly(handler);
            if (resume)
                detail::resumeOn(waiter->executor, waiter->handle, waiter->context);
        }
    };

    struct ValueAwaiter {
        std::shared_ptr<State> state;
        std::shared_ptr<Waiter> waiter;

        bool await_ready() const
        {
            std::lock_guard lock(state->mutex);
            return state->settled;
        }

        template <typename P>
        bool await_suspend(std::coroutine_handle<P> handle)
        {
            auto& promise = handle.promise();
            auto self = std::make_shared<Waiter>();
            self->executor = promise.executor;
            self->handle = handle;
            self->context = promise.context;
            waiter = self;
            if (promise.context) {
                // Registered before the waiter is published, so that no one resumes the
                // coroutine while its handler id is still being written.
                const TaskContext::HandlerId id
                    = promise.context->addCancelHandler([state = state, self] { State::cancel(state, self); });
                if (id == 0) {
                    State::cancel(state, self);
                    return false;
                }
                self->cancelHandler = id;
            }
            // Publishing the waiter hands the coroutine over; nothing of this frame is touched
            // after the lock is released.
            std::lock_guard lock(state->mutex);
            if (state->settled || self->cancelled)
                return false;
            state->waiters.push_back(std::move(self));
            return true;
        }

        T await_resume()
        {
            if (waiter) {
                if (waiter->context)
                    waiter->context->removeCancelHandler(waiter->cancelHandler);
                bool cancelled = false;
                {
                    std::lock_guard lock(state->mutex);
                    cancelled = waiter->cancelled;
                }
                if (cancelled)
                    throw CancellationError();
            }
            return Promise::read(*state);
        }
    };

public:
    Promise()
        : m_state(std::make_shared<State>())
    {
    }
    Promise(const Promise& other) noexcept
        : m_state(other.m_state)
    {
        if (m_state)
            m_state->producers.fetch_add(1, std::memory_order_relaxed);
    }
    Promise(Promise&& other) noexcept
        : m_state(std::move(other.m_state))
    {
    }
    Promise& operator=(const Promise& other) noexcept
    {
        if (this != &other) {
            Promise copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Promise& operator=(Promise&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Promise() { release(); }

    template <typename... V>
    bool resolve(V&&... value) const
    {
        return State::settle(m_state, [&](State& s) {
            if constexpr (std::is_void_v<T>)
                s.result.value = true;
            else
                s.result.value.emplace(std::forward<V>(value)...);
        });
    }

    bool reject(std::exception_ptr error) const
    {
        return State::settle(m_state, [&](State& s) { s.error = std::move(error); });
    }

    bool isSettled() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->settled;
    }

    // Registers `handler` to cancel the request underneath when an awaiter is cancelled
    // before settlement (see above).
    void onCancel(std::function<void()> handler) const
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->settled)
                return;
            if (!m_state->cancelRequested) {
                m_state->cancelHandlers.push_back(std::move(handler));
                return;
            }
        }
        detail::invokeQuietly(handler);
    }

    // `co_await promise.value()`: the result, or the rejection rethrown; CancellationError
    // when the awaiting task is cancelled first.
    ValueAwaiter value() const { return ValueAwaiter{m_state, nullptr}; }

    // Blocks until settled and gives the result. Only for main() and tests.
    T wait() const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->settledSignal.wait(lock, [this] { return m_state->settled; });
        lock.unlock();
        return read(*m_state);
    }

private:
    void release() noexcept
    {
        std::shared_ptr<State> state = std::move(m_state);
        if (!state || state->producers.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        State::settle(std::move(state), [](State& s) { s.error = std::make_exception_ptr(BrokenPromiseError()); });
    }

    // A result that cannot be copied is moved out to the one awaiter that reads it.
    static T read(State& state)
    {
        std::lock_guard lock(state.mutex);
        if (state.error)
            std::rethrow_exception(state.error);
        if constexpr (std::is_void_v<T>)
            return;
        else if constexpr (std::is_copy_constructible_v<T>)
            return *state.result.value;
        else
            return std::move(*state.result.value);
    }

    std::shared_ptr<State> m_state;
};

} // namespace zelk
