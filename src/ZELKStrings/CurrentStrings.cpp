#include "ZELKStrings/CurrentStrings.h"

#include <mutex>

namespace zelk {

namespace {

struct Current {
    std::mutex mutex;
    Strings table = Strings::english();
};

Current& current()
{
    static Current instance;
    return instance;
}

} // namespace

Strings CurrentStrings::value()
{
    Current& state = current();
    const std::lock_guard lock(state.mutex);
    return state.table;
}

void CurrentStrings::set(const Strings& strings)
{
    // Copying in and releasing the old table happen outside the lock, so readers wait only
    // for the swap.
    Strings replacement = strings;
    Current& state = current();
    {
        const std::lock_guard lock(state.mutex);
        std::swap(state.table, replacement);
    }
}

} // namespace zelk
