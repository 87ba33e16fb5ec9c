#include "RuntimeOwner.h"

#include "InFlight.h"
#include "MainActor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk {

namespace detail {

class InFlightTasks {
public:
    std::mutex mutex;
    std::condition_variable ended;
    std::list<std::shared_ptr<TaskContext>> tasks;
    bool quitting = false;
};

} // namespace detail

namespace {

std::atomic<RuntimeOwner*> g_owner{nullptr};
// What ThreadPool::shared() and RealClock::shared() give; they stay set when quitting left
// the runtime running.
std::atomic<ThreadPool*> g_pool{nullptr};
std::atomic<RealClock*> g_clock{nullptr};
// The in-flight list of the current owner; guarded by its own mutex so that a spawn never
// sees an owner half made or half ended.
std::mutex g_inFlightMutex;
std::shared_ptr<detail::InFlightTasks> g_inFlight;

} // namespace

namespace detail {

InFlightEntry enterInFlight(const std::shared_ptr<TaskContext>& context)
{
    std::shared_ptr<InFlightTasks> tasks;
    {
        std::lock_guard lock(g_inFlightMutex);
        tasks = g_inFlight;
    }
    if (!tasks)
        return {};
    bool quitting = false;
    InFlightEntry entry;
    {
        std::lock_guard lock(tasks->mutex);
        quitting = tasks->quitting;
        entry.position = tasks->tasks.insert(tasks->tasks.end(), context);
    }
    if (quitting)
        context->cancel();
    entry.tasks = std::move(tasks);
    return entry;
}

void leaveInFlight(InFlightEntry& entry) noexcept
{
    const std::shared_ptr<InFlightTasks> tasks = std::move(entry.tasks);
    if (!tasks)
        return;
    std::shared_ptr<TaskContext> context;
    {
        std::lock_guard lock(tasks->mutex);
        context = std::move(*entry.position);
        tasks->tasks.erase(entry.position);
        if (tasks->tasks.empty())
            tasks->ended.notify_all();
    }
}

} // namespace detail

RuntimeOwner::RuntimeOwner(unsigned poolThreads)
    : m_inFlight(std::make_shared<detail::InFlightTasks>())
    , m_clock(std::make_unique<RealClock>())
    , m_pool(std::make_unique<ThreadPool>(poolThreads))
{
    {
        std::lock_guard lock(g_inFlightMutex);
        g_inFlight = m_inFlight;
    }
    m_previousPool = g_pool.exchange(m_pool.get(), std::memory_order_acq_rel);
    m_previousClock = g_clock.exchange(m_clock.get(), std::memory_order_acq_rel);
    m_previous = g_owner.exchange(this, std::memory_order_acq_rel);
}

RuntimeOwner::~RuntimeOwner()
{
    shutdown();
}

void RuntimeOwner::setMainExecutor(std::unique_ptr<LoopExecutor> executor)
{
    m_mainActor.reset();
    m_mainExecutor = std::move(executor);
    if (m_mainExecutor)
        m_mainActor = std::make_unique<ScopedMainActor>(*m_mainExecutor);
}

std::size_t RuntimeOwner::tasksInFlight() const
{
    std::lock_guard lock(m_inFlight->mutex);
    return m_inFlight->tasks.size();
}

void RuntimeOwner::shutdown()
{
    if (m_ended)
        return;
    m_ended = true;

    // Cancel what is in flight; from now on tasks start cancelled.
    std::vector<std::shared_ptr<TaskContext>> running;
    {
        std::lock_guard lock(m_inFlight->mutex);
        m_inFlight->quitting = true;
        running.assign(m_inFlight->tasks.begin(), m_inFlight->tasks.end());
    }
    for (const auto& context : running)
        context->cancel();
    running.clear();

    // Let the cancelled work run to its end. Main-actor tasks resume through the main
    // executor, whose loop has stopped: its jobs run here.
    const auto deadline = std::chrono::steady_clock::now() + kQuitGrace;
    for (;;) {
        if (m_mainExecutor)
            m_mainExecutor->runQueued();
        std::unique_lock lock(m_inFlight->mutex);
        if (m_inFlight->tasks.empty())
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::size_t left = m_inFlight->tasks.size();
            lock.unlock();
            std::fprintf(stderr, "zelk: %zu tasks did not end at quit; the runtime is left running\n", left);
            // Whatever still runs may touch the pool, the clock or the main executor.
            (void)m_pool.release();
            (void)m_clock.release();
            (void)m_mainExecutor.release();
            (void)m_mainActor.release();
            uninstall();
            return;
        }
        // Woken when the last task ends; meanwhile the main executor may get jobs.
        m_inFlight->ended.wait_for(lock, std::chrono::milliseconds(2));
    }
    if (m_mainExecutor)
        m_mainExecutor->runQueued();

    // No longer the current owner: what comes after has no shared pool or real clock.
    g_pool.store(m_previousPool, std::memory_order_release);
    g_clock.store(m_previousClock, std::memory_order_release);
    uninstall();

    m_pool.reset();
    m_clock.reset();
    m_mainActor.reset();
    m_mainExecutor.reset();
}

void RuntimeOwner::uninstall()
{
    {
        std::lock_guard lock(g_inFlightMutex);
        g_inFlight = m_previous ? m_previous->m_inFlight : nullptr;
    }
    g_owner.store(m_previous, std::memory_order_release);
}

RuntimeOwner* RuntimeOwner::current() noexcept
{
    return g_owner.load(std::memory_order_acquire);
}

unsigned RuntimeOwner::defaultPoolThreads() noexcept
{
    return std::max(4u, std::thread::hardware_concurrency());
}

namespace {
[[noreturn]] void noRuntime(const char* what)
{
    std::fprintf(stderr, "zelk: the %s was used while no runtime owner exists (make a RuntimeOwner first in main())\n", what);
    std::abort();
}
} // namespace

ThreadPool& ThreadPool::shared()
{
    if (ThreadPool* pool = g_pool.load(std::memory_order_acquire))
        return *pool;
    noRuntime("shared pool");
}

RealClock& RealClock::shared()
{
    if (RealClock* clock = g_clock.load(std::memory_order_acquire))
        return *clock;
    noRuntime("real clock");
}

} // namespace zelk
