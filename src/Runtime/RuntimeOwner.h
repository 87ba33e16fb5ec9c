#pragma once

#include "Clock.h"
#include "Executor.h"
#include "MainActor.h"
#include "ThreadPool.h"

#include <chrono>
#include <memory>

namespace zelk {

namespace detail {
class InFlightTasks;
}

// The one owner of the runtime's process-wide parts: the shared pool, the real clock and the
// main executor. main() makes it first (and the test main likewise); ThreadPool::shared()
// and RealClock::shared() are its pool and clock, and using them while no owner exists
// aborts with a message.
//
// It ends the runtime in a fixed order, in shutdown() or else in its destructor: it cancels
// every task in flight (tasks spawned from then on start cancelled), lets the cancelled work
// run to its end while running the main executor's jobs on the calling thread, joins the
// pool, and only then stops the clock and the main executor. Nothing relies on the order of
// static destructors.
//
// Owners nest (a test may make its own); the newest is the current one until it has ended.
class RuntimeOwner {
public:
    // How long quitting waits for cancelled work. Work still running after it is left alone:
    // the pool, the clock and the main executor then stay up until the process ends.
    static constexpr std::chrono::seconds kQuitGrace{10};

    explicit RuntimeOwner(unsigned poolThreads = defaultPoolThreads());
    ~RuntimeOwner();
    RuntimeOwner(const RuntimeOwner&) = delete;
    RuntimeOwner& operator=(const RuntimeOwner&) = delete;

    // Takes `executor` as the main executor and installs it as the main actor. In main() it
    // is made after the Qt application.
    void setMainExecutor(std::unique_ptr<LoopExecutor> executor);

    ThreadPool& pool() noexcept { return *m_pool; }
    RealClock& clock() noexcept { return *m_clock; }

    // Ends the runtime as described above; later calls do nothing. Call it on the main
    // executor's thread, outside any job, while what the tasks use is still alive (in main():
    // after the event loop has returned, before the application's objects go).
    void shutdown();

    // How many spawned tasks have not ended yet. Any thread.
    std::size_t tasksInFlight() const;

    // The owner in charge now, or nullptr.
    static RuntimeOwner* current() noexcept;

    static unsigned defaultPoolThreads() noexcept;

private:
    void uninstall();

    std::shared_ptr<detail::InFlightTasks> m_inFlight;
    std::unique_ptr<RealClock> m_clock;
    std::unique_ptr<ThreadPool> m_pool;
    std::unique_ptr<LoopExecutor> m_mainExecutor;
    std::unique_ptr<ScopedMainActor> m_mainActor;
    RuntimeOwner* m_previous = nullptr;
    ThreadPool* m_previousPool = nullptr;
    RealClock* m_previousClock = nullptr;
    bool m_ended = false;
};

} // namespace zelk
