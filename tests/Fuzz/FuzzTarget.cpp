/*
 * Ends the process on a failed check: it prints the place and message, runs the hook if
 * setFailureHook stored one, then aborts; otherwise expect() just returns.
 */
#include "FuzzTarget.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zelk::fuzz {

namespace {

std::atomic<void (*)()> g_hook{nullptr};

} // namespace

void expect(bool condition, std::string_view what, const char* file, int line)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz: wrong answer at %s:%d: %.*s\n", file, line, static_cast<int>(what.size()), what.data());
    if (void (*hook)() = g_hook.load())
        hook();
    std::abort();
}

void setFailureHook(void (*hook)())
{
    g_hook.store(hook);
}

} // namespace zelk::fuzz
