#pragma once

#include "Task.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zelk {

namespace detail {
template <typename T>
struct PromiseValue {
    std::optional<T> value;
};
template <>
struct PromiseValue<void> {
    bool value = false;
};
} // namespace detail

// A one-time result that arrives from anywhere, typically a callback on a library's thread
// (PulseAudio, X11, D-Bus), and is awaited by coroutines: `co_await promise.value()` resumes
// the awaiting coroutine on its own executor. The first resolve or reject wins; later ones do
// nothing. Copies share one state. Awaiting it does not respond to cancellation.
template <typename T>
class Promise {
    struct State {
        mutable std::mutex mutex;
        std::condition_variable settledSignal;
        detail::PromiseValue<T> result;
        std::exception_ptr error;
        bool settled = false;
        std::vector<std::function<void()>> waiters;
    };

    struct ValueAwaiter {
        std::shared_ptr<State> state;
        bool await_ready() const
        {
            std::lock_guard lock(state->mutex);
            return state->settled;
        }
        template <typename P>
        bool await_suspend(std::coroutine_handle<P> handle)
        {
            auto& promise = handle.promise();
            std::lock_guard lock(state->mutex);
            if (state->settled)
                return false;
            state->waiters.push_back([executor = promise.executor, handle, context = promise.context] {
                resumeOn(executor, handle, context);
            });
            return true;
        }
        T await_resume() const { return Promise::read(*state); }
    };

public:
    Promise()
        : m_state(std::make_shared<State>())
    {
    }

    template <typename... V>
    bool resolve(V&&... value) const
    {
        return settle([&](State& s) {
            if constexpr (std::is_void_v<T>)
                s.result.value = true;
            else
                s.result.value.emplace(std::forward<V>(value)...);
        });
    }

    bool reject(std::exception_ptr error) const
    {
        return settle([&](State& s) { s.error = std::move(error); });
    }

    bool isSettled() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->settled;
    }

    // `co_await promise.value()`: the result, or the rejection rethrown.
    ValueAwaiter value() const { return ValueAwaiter{m_state}; }

    // Blocks until settled and gives the result. Only for main() and tests.
    T wait() const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->settledSignal.wait(lock, [this] { return m_state->settled; });
        lock.unlock();
        return read(*m_state);
    }

private:
    template <typename Store>
    bool settle(Store&& store) const
    {
        // A waiter may drop the last other reference the moment it sees the result; keep the
        // state alive until the notification is done.
        const std::shared_ptr<State> state = m_state;
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(state->mutex);
            if (state->settled)
                return false;
            store(*state);
            state->settled = true;
            waiters.swap(state->waiters);
        }
        state->settledSignal.notify_all();
        for (auto& waiter : waiters)
            waiter();
        return true;
    }

    static T read(const State& state)
    {
        std::lock_guard lock(state.mutex);
        if (state.error)
            std::rethrow_exception(state.error);
        if constexpr (!std::is_void_v<T>)
            return *state.result.value;
    }

    std::shared_ptr<State> m_state;
};

} // namespace zelk
