/*
 * Guards a task's callbacks with one mutex and keeps the running task in a thread-local pointer.
 * Callbacks are taken out under the lock and called after its release; stranding cancels first,
 * then runs its own handler.
 */
#include "TaskContext.h"

#include <utility>

namespace zelk {

namespace {
thread_local TaskContext* t_currentTask = nullptr;
}

void TaskContext::cancel()
{
    std::vector<std::pair<HandlerId, std::function<void()>>> handlers;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so a concurrent addCancelHandler either registers before the swap or
        // gets 0; no handler is missed.
        if (m_cancelled.exchange(true, std::memory_order_acq_rel))
            return;
        handlers.swap(m_handlers);
    }
    // A sleep registers while holding its own mutex, which its handler also locks; calling
    // handlers under m_mutex could deadlock.
    for (auto& [id, handler] : handlers)
        handler();
}

TaskContext::HandlerId TaskContext::addCancelHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled.load(std::memory_order_acquire))
        return 0;
    const HandlerId id = m_nextId++;
    m_handlers.emplace_back(id, std::move(handler));
    return id;
}

void TaskContext::removeCancelHandler(HandlerId id)
{
    if (id == 0)
        return;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_handlers, [id](const auto& entry) { return entry.first == id; });
}

void TaskContext::setOnStranded(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_onStranded = std::move(handler);
}

void TaskContext::strand()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the slot lets only one of two racing refusals go on.
        handler = std::exchange(m_onStranded, nullptr);
    }
    if (!handler)
        return;
    // Whatever the task still waits on inside (a race's children, a request underneath) hears
    // that it is over before its frames go.
    cancel();
    handler();
}

TaskContext* TaskContext::current() noexcept
{
    return t_currentTask;
}

CurrentTaskScope::CurrentTaskScope(TaskContext* context) noexcept
    : m_previous(t_currentTask)
{
    // Scopes nest, so they must end in reverse order on the same thread.
    t_currentTask = context;
}

CurrentTaskScope::~CurrentTaskScope()
{
    t_currentTask = m_previous;
}

bool isCancelled() noexcept
{
    const TaskContext* context = TaskContext::current();
    return context && context->isCancelled();
}

void checkCancellation()
{
    if (isCancelled())
        throw CancellationError();
}

} // namespace zelk
