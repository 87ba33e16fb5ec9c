#pragma once

#include "Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelk::test {

// The usual set-up for tests of asynchronous code: one ManualExecutor serving as the main
// actor and as the pool, and a ManualClock as the current clock.
class RuntimeTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    ManualClock clock;

    // Runs queued jobs until none is left.
    void drain() { executor.runUntilIdle(); }

    // Advances the clock, then runs what the timers queued.
    void advance(Duration by)
    {
        clock.advance(by);
        drain();
    }

    // Spawns `task` on the main actor, runs the executor until idle and gives the result
    // (rethrowing); fails the test when the task has not finished by then.
    template <typename T>
    T run(Task<T> task)
    {
        auto handle = spawn(executor, std::move(task));
        drain();
        if (!handle.isFinished())
            throw std::logic_error("task did not finish");
        return handle.get();
    }

private:
    ScopedMainActor m_mainActor{executor};
    ScopedPoolOverride m_pool{executor};
    ScopedClock m_clock{clock};
};

} // namespace zelk::test
