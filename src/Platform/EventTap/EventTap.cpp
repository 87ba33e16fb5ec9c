#include "EventTap.h"

#include "X11EventTap.h"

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
    return std::make_unique<X11EventTap>();
}

void EventTap::setFactory(Factory factory)
{
    std::lock_guard lock(g_mutex);
    installedFactory() = std::move(factory);
}

} // namespace zelk
