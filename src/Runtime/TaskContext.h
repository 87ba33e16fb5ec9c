#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zelk {

// Thrown by checkCancellation() and by the throwing sleep when the current task is cancelled.
class CancellationError : public std::runtime_error {
public:
    CancellationError()
        : std::runtime_error("task cancelled")
    {
    }
};

// The cancellation state of one task (a spawned coroutine and everything it awaits inline).
// Thread-safe.
class TaskContext {
public:
    using HandlerId = std::uint64_t;

    bool isCancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }

    // Marks the task cancelled and runs every registered handler once, on the calling thread,
    // outside any lock. Later calls do nothing.
    void cancel();

    // Registers `handler` to run when the task is cancelled. Returns 0, without registering,
    // when the task is already cancelled. A handler may still run after its removal when
    // cancel() raced with it, so handlers own (share) whatever they touch.
    HandlerId addCancelHandler(std::function<void()> handler);
    void removeCancelHandler(HandlerId id);

    // What ends the task when one of its resumptions was refused (its actor is gone, so its
    // coroutine can never go on): set by spawn, cleared when the task ends by itself.
    void setOnStranded(std::function<void()> handler);
    // Called on the thread that was refused, outside any lock of the runtime: cancels the task
    // and runs the handler once. Does nothing for a task that has no handler (any more).
    void strand();

    // The task whose coroutine runs on this thread now, or nullptr outside any task.
    static TaskContext* current() noexcept;

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    HandlerId m_nextId = 1;
    std::vector<std::pair<HandlerId, std::function<void()>>> m_handlers;
    std::function<void()> m_onStranded;
};

// Makes `context` the current task on this thread for the scope's lifetime.
class CurrentTaskScope {
public:
    explicit CurrentTaskScope(TaskContext* context) noexcept;
    ~CurrentTaskScope();
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

private:
    TaskContext* m_previous;
};

// Whether the current task has been cancelled; false outside a task.
bool isCancelled() noexcept;
// Throws CancellationError when the current task has been cancelled.
void checkCancellation();

} // namespace zelk
