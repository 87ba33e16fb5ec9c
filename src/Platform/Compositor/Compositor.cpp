/*
 * Resolves the process-wide compositor: a pointer installed through setShared() is held unowned
 * and wins; otherwise, as after installing null, a LinuxCompositor built on first use serves.
 */
#include "Compositor.h"

#include "LinuxCompositor.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<Compositor*> g_installed{nullptr};

} // namespace

Compositor& Compositor::shared()
{
    if (Compositor* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static LinuxCompositor compositor;
    return compositor;
}

void Compositor::setShared(Compositor* compositor)
{
    g_installed.store(compositor, std::memory_order_release);
}

} // namespace zelk
