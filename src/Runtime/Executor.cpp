/*
 * Tracks the executor running on each thread; every scope restores the value it replaced, so
 * scopes can nest.
 */
#include "Executor.h"

namespace zelk {

namespace {
thread_local Executor* t_current = nullptr;
}

Executor* Executor::current() noexcept
{
    return t_current;
}

CurrentExecutorScope::CurrentExecutorScope(Executor* executor) noexcept
    : m_previous(t_current)
{
    t_current = executor;
}

CurrentExecutorScope::~CurrentExecutorScope()
{
    t_current = m_previous;
}

} // namespace zelk
