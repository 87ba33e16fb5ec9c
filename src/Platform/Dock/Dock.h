#pragma once

#include <QtGlobal>

namespace zelk {

// How the application presents itself: a regular application with an icon among the running
// applications, or an accessory that lives in the menu bar (the tray) only.
enum class ActivationPolicy {
    regular,
    accessory,
};

// The application's presence among the running applications. Main actor.
class Dock {
public:
    virtual ~Dock() = default;

    virtual ActivationPolicy activationPolicy() const = 0;
    // Switches the presentation; never fails.
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Gives the keyboard focus to the shown top-level window `windowId` (a native window id)
    // because the user asked for it, also where the window manager would otherwise keep the
    // focus with the application last typed into. Does nothing where there is no such window.
    virtual void bringToFront(quintptr windowId) = 0;

    // This system's dock, unless a test installed another with setShared().
    static Dock& shared();
    static void setShared(Dock* dock);
};

} // namespace zelk
