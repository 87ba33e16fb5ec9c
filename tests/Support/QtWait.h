#pragma once

#include <chrono>
#include <functional>

namespace zelk::test {

// Spins the Qt event loop of the calling thread until `condition()` holds or `timeout`
// passes; returns whether it holds. For tests whose code waits on something Qt delivers.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace zelk::test
