#pragma once

#include "Task.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zelk {

// How a stream keeps elements that the consumer has not taken yet.
struct BufferingPolicy {
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    static BufferingPolicy unbounded() { return {}; }
    // Keeps the newest `count` elements; a yield into a full buffer drops the oldest.
    static BufferingPolicy newest(std::size_t count) { return {count}; }
};

// How a stream ended, as its on-termination callback hears it.
enum class StreamTermination { finished, cancelled };

// What a yield did with its element.
enum class YieldResult { enqueued, droppedOldest, terminated };

// An asynchronous sequence of T with one consumer and any number of producers on any
// threads. The consumer's `co_await stream.next()` gives the next element, or nothing once
// the stream has finished and its buffer is empty; a stream finished with an error throws it
// after the buffered elements. An element yielded while the consumer waits goes straight to
// it; the buffering policy applies to the elements yielded while it does not. When the
// consuming task is cancelled, or the consumer's end (the AsyncStream) is released or
// replaced, a pending next() ends quietly with nothing, the stream terminates and later
// yields are dropped. Only one next() may wait at a time: a second one throws
// std::logic_error.
template <typename T>
class AsyncStream {
    struct Waiter {
        ExecutorRef executor;
        std::coroutine_handle<> handle;
        std::shared_ptr<TaskContext> context;
        TaskContext::HandlerId cancelHandler = 0;
        bool cancelled = false;
        std::optional<T> delivered; // an element handed straight to the waiting consumer
    };

    struct State {
        std::mutex mutex;
        BufferingPolicy policy;
        std::deque<T> buffer;
        bool terminated = false; // no more elements will be accepted
        std::exception_ptr error;
        bool errorDelivered = false;
        std::shared_ptr<Waiter> waiter;
        std::function<void(StreamTermination)> onTermination;

        // Ends the stream; returns what to call afterwards, outside the lock.
        std::function<void(StreamTermination)> terminateLocked()
        {
            terminated = true;
            return std::exchange(onTermination, nullptr);
        }

        // Takes the waiting consumer, to be resumed outside the lock.
        std::shared_ptr<Waiter> takeWaiterLocked() { return std::exchange(waiter, nullptr); }

        static void resume(const std::shared_ptr<Waiter>& w)
        {
            if (w)
                detail::resumeOn(w->executor, w->handle, w->context);
        }

        // The termination callback belongs to the producer; what it throws is dropped, so
        // that it never reaches whoever ended the stream (a canceller, a finish, a release).
        static void notify(const std::function<void(StreamTermination)>& callback, StreamTermination how) noexcept
        {
            if (!callback)
                return;
            try {
                callback(how);
            } catch (...) {
            }
        }

        void cancelConsumer(const std::shared_ptr<Waiter>& w)
        {
            std::function<void(StreamTermination)> callback;
            bool resumeIt = false;
            {
                std::lock_guard lock(mutex);
                w->cancelled = true;
                if (!terminated)
                    callback = terminateLocked();
                if (waiter == w) {
                    waiter.reset();
                    resumeIt = true;
                }
            }
            notify(callback, StreamTermination::cancelled);
            if (resumeIt)
                resume(w);
        }
    };

    static constexpr const char* kSecondWaiter = "AsyncStream::next() while another next() is waiting";

    struct NextAwaiter {
        std::shared_ptr<State> state;
        std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();

        bool await_ready() const noexcept { return false; }

        template <typename Promise>
        bool await_suspend(std::coroutine_handle<Promise> handle)
        {
            auto& promise = handle.promise();
            waiter->executor = promise.executor;
            waiter->handle = handle;
            waiter->context = promise.context;
            {
                std::lock_guard lock(state->mutex);
                if (state->waiter)
                    throw std::logic_error(kSecondWaiter);
                if (!state->buffer.empty() || state->terminated)
                    return false;
            }
            if (promise.context) {
                // Registered before the waiter is published, so that no one resumes the
                // coroutine while its handler id is still being written.
                waiter->cancelHandler = promise.context->addCancelHandler(
                    [state = state, w = waiter] { state->cancelConsumer(w); });
                if (waiter->cancelHandler == 0) {
                    state->cancelConsumer(waiter);
                    return false;
                }
            }
            std::unique_lock lock(state->mutex);
            if (state->waiter) {
                lock.unlock();
                if (promise.context)
                    promise.context->removeCancelHandler(waiter->cancelHandler);
                throw std::logic_error(kSecondWaiter);
            }
            if (waiter->cancelled || !state->buffer.empty() || state->terminated)
                return false;
            // Publishing the waiter hands the coroutine over; nothing of this frame is
            // touched after the lock is released.
            state->waiter = waiter;
            return true;
        }

        std::optional<T> await_resume()
        {
            if (waiter->context)
                waiter->context->removeCancelHandler(waiter->cancelHandler);
            std::lock_guard lock(state->mutex);
            if (waiter->delivered)
                return std::move(waiter->delivered);
            if (waiter->cancelled && state->buffer.empty())
                return std::nullopt;
            if (!state->buffer.empty()) {
                std::optional<T> value(std::move(state->buffer.front()));
                state->buffer.pop_front();
                return value;
            }
            if (state->error && !state->errorDelivered) {
                state->errorDelivered = true;
                std::rethrow_exception(state->error);
            }
            return std::nullopt;
        }
    };

public:
    class Continuation {
    public:
        Continuation() = default;

        // Offers one element. Never blocks.
        YieldResult yield(T value) const
        {
            std::shared_ptr<Waiter> w;
            YieldResult result = YieldResult::enqueued;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->terminated)
                    return YieldResult::terminated;
                if (m_state->waiter) {
                    m_state->waiter->delivered.emplace(std::move(value));
                    w = m_state->takeWaiterLocked();
                } else if (m_state->policy.limit == 0) {
                    return YieldResult::droppedOldest;
                } else {
                    if (m_state->buffer.size() >= m_state->policy.limit) {
                        m_state->buffer.pop_front();
                        result = YieldResult::droppedOldest;
                    }
                    m_state->buffer.push_back(std::move(value));
                }
            }
            State::resume(w);
            return result;
        }

        // Ends the stream; the consumer gets the buffered elements, then nothing.
        void finish() const { end(nullptr); }
        // Ends the stream with `error`, which the consumer's next() throws after the buffer.
        void finish(std::exception_ptr error) const { end(std::move(error)); }

        // Called once, on the thread that ends the stream: by finish, by the consumer's
        // cancellation or by the release of the consumer's end. What it throws is dropped.
        void setOnTermination(std::function<void(StreamTermination)> callback) const
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->terminated)
                m_state->onTermination = std::move(callback);
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        void end(std::exception_ptr error) const
        {
            std::function<void(StreamTermination)> callback;
            std::shared_ptr<Waiter> w;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->terminated)
                    return;
                m_state->error = std::move(error);
                callback = m_state->terminateLocked();
                w = m_state->takeWaiterLocked();
            }
            State::notify(callback, StreamTermination::finished);
            State::resume(w);
        }

        std::shared_ptr<State> m_state;
    };

    static std::pair<AsyncStream, Continuation> make(BufferingPolicy policy = BufferingPolicy::unbounded())
    {
        auto state = std::make_shared<State>();
        state->policy = policy;
        return {AsyncStream(state), Continuation(state)};
    }

    AsyncStream() = default;
    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~AsyncStream() { release(); }

    bool isValid() const noexcept { return bool(m_state); }

    // `co_await stream.next()`: the next element, or std::nullopt at the end.
    NextAwaiter next() { return NextAwaiter{m_state}; }

private:
    explicit AsyncStream(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    void release()
    {
        if (!m_state)
            return;
        std::function<void(StreamTermination)> callback;
        std::shared_ptr<Waiter> w;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->terminated)
                callback = m_state->terminateLocked();
            m_state->buffer.clear();
            w = m_state->takeWaiterLocked();
        }
        State::notify(callback, StreamTermination::cancelled);
        // A consumer still waiting has reached the end of the stream.
        State::resume(w);
        m_state.reset();
    }

    std::shared_ptr<State> m_state;
};

} // namespace zelk
