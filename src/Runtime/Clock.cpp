/*
 * Supplies the time behind sleeps and timers, either from the system or moved by hand. Callers
 * reach the installed clock through one atomic pointer, falling back to the shared real clock. The
 * real clock keeps its timers ordered by deadline; scheduling arms a timerfd for the first, and a
 * thread polling it collects what is due under the mutex and runs it after unlocking. The manual
 * clock has no thread and runs its timers inside advance().
 */
#include "Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace zelk {

namespace {
std::atomic<Clock*> g_currentClock{nullptr};

Clock::Instant bootTimeNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
}

Clock& Clock::current()
{
    if (Clock* clock = g_currentClock.load(std::memory_order_acquire))
        return *clock;
    return RealClock::shared();
}

void Clock::setCurrent(Clock* clock)
{
    g_currentClock.store(clock, std::memory_order_release);
}

// The exchange yields the clock being replaced, null included, so nested scopes restore correctly
// only when they end in reverse order.
ScopedClock::ScopedClock(Clock& clock)
    : m_previous(g_currentClock.exchange(&clock, std::memory_order_acq_rel))
{
}

ScopedClock::~ScopedClock()
{
    g_currentClock.store(m_previous, std::memory_order_release);
}

// --- RealClock

struct RealClock::Impl {
    std::mutex mutex;
    std::multimap<Instant, std::pair<TimerId, std::function<void()>>> timers;
    TimerId nextId = 1;
    int timerFd = -1;
    int wakeFd = -1;
    bool stopping = false;
    bool armed = true;
    std::thread thread;

    Impl()
    {
        timerFd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Started last, since run() reads both descriptors as soon as it begins.
        thread = std::thread([this] { run(); });
    }

    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // The flag is set before the wake-up, so the woken thread sees it; the join must precede
        // the closes because run() still uses the descriptors.
        wake();
        thread.join();
        ::close(timerFd);
        ::close(wakeFd);
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    // Arms the timerfd for the earliest deadline; called with the mutex held. A deadline
    // already passed is armed as the earliest time the timerfd takes (it fires at once), a
    // far one as a hundred years away. Should arming fail anyway, the timer thread looks at
    // its timers every millisecond instead, so that no timer keeps the others from firing.
    void rearm()
    {
        itimerspec spec{};
        if (!timers.empty()) {
            // A zero it_value disarms the timerfd, so a deadline of 0 or below becomes 1 ns. A
            // deadline of 2.5 s gives tv_sec 2 and tv_nsec 500,000,000.
            constexpr Instant earliest{1};
            constexpr Instant latest = std::chrono::hours(24 * 365 * 100);
            const Instant deadline = std::clamp(timers.begin()->first, earliest, latest);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
            spec.it_value.tv_sec = seconds.count();
            spec.it_value.tv_nsec = (deadline - seconds).count();
        }
        armed = ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0;
    }

    void run()
    {
        pollfd fds[2] = {{timerFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard lock(mutex);
                if (!armed)
                    timeout = 1;
            }
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
                return;
            std::uint64_t drained = 0;
            // Both descriptors are non-blocking, so reading one that is not ready returns at once;
            // a ready one left unread would make every later poll() return immediately.
            [[maybe_unused]] ssize_t r1 = ::read(timerFd, &drained, sizeof drained);
            [[maybe_unused]] ssize_t r2 = ::read(wakeFd, &drained, sizeof drained);

            std::vector<std::function<void()>> due;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                const Instant now = bootTimeNow();
                // Due callbacks leave the map here, so a later cancelTimer() no longer finds them
                // and they still run.
                while (!timers.empty() && timers.begin()->first <= now) {
                    due.push_back(std::move(timers.begin()->second.second));
                    timers.erase(timers.begin());
                }
                rearm();
            }
            // Run without the mutex, so a callback can call schedule() or cancelTimer() without
            // deadlocking; a slow one delays the timers behind it.
            for (auto& fire : due)
                fire();
        }
    }
};

RealClock::RealClock()
    : m_impl(std::make_unique<Impl>())
{
}

RealClock::~RealClock() = default;

Clock::Instant RealClock::now() const
{
    return bootTimeNow();
}

Clock::WallTime RealClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

Clock::TimerId RealClock::schedule(Instant deadline, std::function<void()> fire)
{
    std::lock_guard lock(m_impl->mutex);
    const TimerId id = m_impl->nextId++;
    m_impl->timers.emplace(deadline, std::make_pair(id, std::move(fire)));
    // Rearming changes the timerfd the thread is already polling, so an earlier deadline takes
    // effect without wake().
    m_impl->rearm();
    return id;
}

void RealClock::cancelTimer(TimerId id)
{
    std::lock_guard lock(m_impl->mutex);
    for (auto it = m_impl->timers.begin(); it != m_impl->timers.end(); ++it) {
        if (it->second.first == id) {
            m_impl->timers.erase(it);
            m_impl->rearm();
            return;
        }
    }
}

// --- ManualClock

ManualClock::ManualClock(WallTime wallStart)
    : m_wallStart(wallStart)
{
}

Clock::Instant ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

Clock::WallTime ManualClock::wallNow() const
{
    std::lock_guard lock(m_mutex);
    return m_wallStart + std::chrono::duration_cast<WallTime::duration>(m_now);
}

Clock::TimerId ManualClock::schedule(Instant deadline, std::function<void()> fire)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_nextId++;
    m_timers.emplace(deadline, std::make_pair(id, std::move(fire)));
    return id;
}

void ManualClock::cancelTimer(TimerId id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_timers, [id](const auto& entry) { return entry.second.first == id; });
}

void ManualClock::advance(Duration by)
{
    std::unique_lock lock(m_mutex);
    const Instant target = deadlineAfter(m_now, std::max(by, Duration::zero()));
    // The map is looked at afresh each round: advance(7) from 0 with a timer at 5 sets the time to
    // 5 and runs it, and a timer that callback schedules for 6 fires in the same call.
    while (!m_timers.empty() && m_timers.begin()->first <= target) {
        auto node = m_timers.extract(m_timers.begin());
        // A timer scheduled for a time already passed must not move the clock back.
        m_now = std::max(m_now, node.key());
        lock.unlock();
        node.mapped().second();
        lock.lock();
    }
    m_now = target;
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

} // namespace zelk
