#include "GlobalShortcuts.h"

#include "NullGlobalShortcuts.h"

#include <atomic>

namespace zelk {

namespace {

std::atomic<GlobalShortcuts*> g_installed{nullptr};

} // namespace

const QString& GlobalShortcuts::preferredTrigger()
{
    static const QString trigger = QStringLiteral("CTRL+ALT+D");
    return trigger;
}

GlobalShortcuts& GlobalShortcuts::shared()
{
    if (GlobalShortcuts* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static NullGlobalShortcuts shortcuts;
    return shortcuts;
}

void GlobalShortcuts::setShared(GlobalShortcuts* shortcuts)
{
    g_installed.store(shortcuts, std::memory_order_release);
}

} // namespace zelk
