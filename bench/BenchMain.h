#pragma once

#include <functional>
#include <memory>

namespace zelk::bench {

// Runs `end` after the last benchmark and the runtime's end, before main returns: while
// everything Qt keeps for the process still exists (a function-local static would be
// destroyed only after it). Ends run in the reverse order of their registration.
void atEndOfRun(std::function<void()> end);

// The one `T` of the program: made on first use, destroyed at the end of the run.
template <class T>
T& sharedFixture()
{
    static std::unique_ptr<T> instance;
    if (!instance) {
        instance = std::make_unique<T>();
        atEndOfRun([] { instance.reset(); });
    }
    return *instance;
}

} // namespace zelk::bench
