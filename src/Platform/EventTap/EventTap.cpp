#include "EventTap.h"

#include "PortalEventTap.h"
#include "X11EventTap.h"

#include "Platform/GlobalShortcuts/GlobalShortcuts.h"

#include <mutex>

namespace zelk {

namespace {

std::mutex g_mutex;
EventTap::Factory& installedFactory()
{
    static EventTap::Factory factory;
    return factory;
}

} // namespace

std::unique_ptr<EventTap> EventTap::make()
{
    Factory factory;
    {
        std::lock_guard lock(g_mutex);
        factory = installedFactory();
    }
    if (factory)
        return factory();
    // On Wayland the desktop's shortcut is the key where it offers one; otherwise the X11 tap,
    // which still sees the key while an XWayland window has the focus.
    if (GlobalShortcuts::inUse())
        return std::make_unique<PortalEventTap>();
    return std::make_unique<X11EventTap>();
}

void EventTap::setFactory(Factory factory)
{
    std::lock_guard lock(g_mutex);
    installedFactory() = std::move(factory);
}

} // namespace zelk
