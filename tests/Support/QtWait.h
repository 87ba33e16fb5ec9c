#pragma once

#include <chrono>
#include <functional>

namespace zelk::test {

// Spins the Qt event loop of the calling thread until `condition()` holds or `timeout`
// passes; returns whether it holds. For tests whose code waits on something Qt delivers.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Like spinUntil, but sleeps only until the next event instead of pausing a millisecond
// between rounds, so that what is timed is not rounded up to the pause at every hop to this
// thread. `condition` must turn true through something this thread's event loop delivers
// (a job posted to it, data from a process); it is also checked every few milliseconds.
bool serveUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace zelk::test
