/*
 * Holds the main actor's executor in one process-wide atomic pointer without owning it; release
 * stores pair with acquire loads, so a thread that sees the pointer also sees the executor's
 * construction.
 */
#include "MainActor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zelk {

namespace {
std::atomic<Executor*> g_mainActor{nullptr};
}

Executor& MainActor::executor()
{
    Executor* executor = g_mainActor.load(std::memory_order_acquire);
    if (!executor) {
        std::fputs("zelk: the main actor was used before an executor was installed\n", stderr);
        std::abort();
    }
    return *executor;
}

void MainActor::setExecutor(Executor* executor)
{
    g_mainActor.store(executor, std::memory_order_release);
}

bool MainActor::isCurrent() noexcept
{
    Executor* executor = g_mainActor.load(std::memory_order_acquire);
    // Outside any job current() is null too, so without the null test an uninstalled main actor
    // would count as current.
    return executor && Executor::current() == executor;
}

ScopedMainActor::ScopedMainActor(Executor& executor)
    : m_previous(g_mainActor.exchange(&executor, std::memory_order_acq_rel))
{
}

ScopedMainActor::~ScopedMainActor()
{
    g_mainActor.store(m_previous, std::memory_order_release);
}

} // namespace zelk
