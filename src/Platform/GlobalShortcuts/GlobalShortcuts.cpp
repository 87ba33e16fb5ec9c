#include "GlobalShortcuts.h"

#include "PortalGlobalShortcuts.h"

#include "Platform/Session/SessionKind.h"

#include <atomic>
#include <mutex>

namespace zelk {

namespace {

std::atomic<GlobalShortcuts*> g_installed{nullptr};

} // namespace

const QString& GlobalShortcuts::preferredTrigger()
{
    static const QString trigger = QStringLiteral("CTRL+ALT+D");
    return trigger;
}

namespace {

std::mutex g_descriptionMutex;
QString& storedDescription()
{
    static QString description;
    return description;
}

} // namespace

QString GlobalShortcuts::description()
{
    std::lock_guard lock(g_descriptionMutex);
    return storedDescription();
}

void GlobalShortcuts::setDescription(const QString& description)
{
    std::lock_guard lock(g_descriptionMutex);
    storedDescription() = description;
}

GlobalShortcuts& GlobalShortcuts::shared()
{
    if (GlobalShortcuts* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    // Chosen once: the session's kind and its portal do not change while we run. Never
    // destroyed, so that no bus connection is torn down after the application object.
    static GlobalShortcuts* const session = makeSessionGlobalShortcuts(QDBusConnection::sessionBus()).release();
    return *session;
}

bool GlobalShortcuts::inUse()
{
    return currentSessionKind() == SessionKind::wayland && shared().state() != State::unavailable;
}

void GlobalShortcuts::setShared(GlobalShortcuts* shortcuts)
{
    g_installed.store(shortcuts, std::memory_order_release);
}

} // namespace zelk
