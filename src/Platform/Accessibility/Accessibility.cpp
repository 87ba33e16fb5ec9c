/*
 * Picks the process-wide accessibility object: an installed one, else a default built on first
 * need.
 */
#include "Accessibility.h"

#include "AtspiAccessibility.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<Accessibility*> g_installed{nullptr};

} // namespace

Accessibility& Accessibility::shared()
{
    if (Accessibility* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static AtspiAccessibility accessibility(QDBusConnection::sessionBus());
    return accessibility;
}

void Accessibility::setShared(Accessibility* accessibility)
{
    // The pointer is not owned, so its object must outlive its use; null brings back the default.
    g_installed.store(accessibility, std::memory_order_release);
}

} // namespace zelk
