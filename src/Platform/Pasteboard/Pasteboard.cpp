/*
 * Chooses the session's clipboard on the first call that finds no installed override, and keeps
 * that choice for the rest of the process.
 */
#include "Pasteboard.h"

#include "NullPasteboard.h"
#include "Platform/Log/Log.h"
#include "Platform/Session/SessionKind.h"
#include "WaylandPasteboard.h"
#include "X11Pasteboard.h"

#include <atomic>
#include <memory>

namespace zelk {

namespace {

std::atomic<Pasteboard*> g_installed{nullptr};

} // namespace

Pasteboard& Pasteboard::general()
{
    if (Pasteboard* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    // A static's initializer runs once even with concurrent callers, so the compositor is probed a
    // single time.
    static const std::unique_ptr<Pasteboard> pasteboard = []() -> std::unique_ptr<Pasteboard> {
        if (currentSessionKind() == SessionKind::x11)
            return std::make_unique<X11Pasteboard>();
        if (WaylandPasteboard::offered())
            return std::make_unique<WaylandPasteboard>();
        Log::inject().info("the Wayland compositor offers no data-control clipboard; text is inserted through accessibility only");
        return std::make_unique<NullPasteboard>();
    }();
    return *pasteboard;
}

// Not owned: the object must outlive its installation. Null returns to the session's own
// clipboard.
void Pasteboard::setGeneral(Pasteboard* pasteboard)
{
    g_installed.store(pasteboard, std::memory_order_release);
}

} // namespace zelk
