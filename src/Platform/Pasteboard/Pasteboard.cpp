#include "Pasteboard.h"

#include "X11Pasteboard.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<Pasteboard*> g_installed{nullptr};

} // namespace

Pasteboard& Pasteboard::general()
{
    if (Pasteboard* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static X11Pasteboard pasteboard;
    return pasteboard;
}

void Pasteboard::setGeneral(Pasteboard* pasteboard)
{
    g_installed.store(pasteboard, std::memory_order_release);
}

} // namespace zelk
