#pragma once

#include "Executor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zelk {

using Duration = std::chrono::nanoseconds;

// Time as the application sees it: a continuous clock for delays and timers, and the wall
// clock for dates. Injected so that tests drive time by hand.
class Clock {
public:
    using Instant = std::chrono::nanoseconds; // since the clock's own epoch
    using TimerId = std::uint64_t;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // The continuous clock: keeps counting while the machine sleeps.
    virtual Instant now() const = 0;
    virtual WallTime wallNow() const = 0;

    // Calls `fire` once `now()` has reached `deadline`, on a thread of the clock's choosing;
    // never inside this call. `fire` must only queue work. Returns an id for cancelTimer().
    // Any deadline is allowed: one already passed fires as soon as the clock can (for
    // ManualClock: at the next advance), the farthest never in practice.
    virtual TimerId schedule(Instant deadline, std::function<void()> fire) = 0;
    // Forgets a timer that has not fired; does nothing for one that has.
    virtual void cancelTimer(TimerId id) = 0;

    // `from + delay`, saturated at the far end instead of overflowing.
    static Instant deadlineAfter(Instant from, Duration delay) noexcept
    {
        if (delay > Duration::zero() && from > Instant::max() - delay)
            return Instant::max();
        if (delay < Duration::zero() && from < Instant::min() - delay)
            return Instant::min();
        return from + delay;
    }

    // The clock the runtime's sleeps use: the real one unless a test installed another.
    static Clock& current();
    static void setCurrent(Clock* clock);
};

// The system's continuous clock (CLOCK_BOOTTIME), with a timer thread on a timerfd.
class RealClock final : public Clock {
public:
    RealClock();
    ~RealClock() override;

    Instant now() const override;
    WallTime wallNow() const override;
    TimerId schedule(Instant deadline, std::function<void()> fire) override;
    void cancelTimer(TimerId id) override;

    // The process-wide real clock: the runtime owner's (see RuntimeOwner).
    static RealClock& shared();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A clock that moves only when advanced. Timers fire, in deadline order, inside advance().
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'700'000'000)));

    Instant now() const override;
    WallTime wallNow() const override;
    TimerId schedule(Instant deadline, std::function<void()> fire) override;
    void cancelTimer(TimerId id) override;

    // Moves time forward by `by` (saturating at the far end), firing every timer whose
    // deadline is passed on the way.
    void advance(Duration by);
    std::size_t pendingTimers() const;

private:
    mutable std::mutex m_mutex;
    Instant m_now{0};
    WallTime m_wallStart;
    TimerId m_nextId = 1;
    std::multimap<Instant, std::pair<TimerId, std::function<void()>>> m_timers;
};

// Installs `clock` as Clock::current() for the scope's lifetime (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_previous;
};

} // namespace zelk
