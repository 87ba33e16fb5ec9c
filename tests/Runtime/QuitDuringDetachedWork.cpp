// Returns from main() while a detached task is still at work on the pool, sleeping on the real
// clock again and again. The runtime's owner cancels it and lets it wind down before the pool
// and the clock go; the program exits 0 with nothing for a sanitizer to report.

#include "Runtime/Runtime.h"

#include <chrono>

int main()
{
    using namespace std::chrono_literals;
    zelk::RuntimeOwner runtime;
    zelk::Promise<void> working;
    auto worker = zelk::spawnDetached([working]() -> zelk::Task<void> {
        working.resolve();
        while (!zelk::isCancelled())
            co_await zelk::sleepFor(1ms);
        // Winds down as real work does: one more wait after it was told to stop.
        co_await zelk::sleepFor(1ms);
    });
    working.wait();
    return 0;
}
