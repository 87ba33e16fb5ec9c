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
    // The copy is made outside the lock; inside it only the table is swapped in, and the
    // old one is released after the lock is gone.
    Strings replacement = strings;
    Current& state = current();
    {
        const std::lock_guard lock(state.mutex);
        std::swap(state.table, replacement);
    }
}

} // namespace zelk
