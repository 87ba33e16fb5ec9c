/*
 * Resolves the process-wide dock: one installed through setShared(), held unowned, comes first;
 * otherwise a LinuxDock is made on first use.
 */
#include "Dock.h"

#include "LinuxDock.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<Dock*> g_installed{nullptr};

} // namespace

Dock& Dock::shared()
{
    if (Dock* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static LinuxDock dock;
    return dock;
}

void Dock::setShared(Dock* dock)
{
    g_installed.store(dock, std::memory_order_release);
}

} // namespace zelk
