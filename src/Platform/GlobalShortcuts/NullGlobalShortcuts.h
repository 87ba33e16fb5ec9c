#pragma once

#include "GlobalShortcuts.h"

namespace zelk {

// A session without a global shortcuts service (X11, where the key tap watches the keyboard
// itself, or a Wayland desktop that lacks the portal).
class NullGlobalShortcuts final : public GlobalShortcuts {
public:
    using GlobalShortcuts::GlobalShortcuts;
    State state() const override { return State::unavailable; }
    QString triggerDescription() const override { return {}; }
    bool canConfigure() const override { return false; }
    void configure() override {}
    void bind() override {}
    bool isHeld() const override { return false; }
};

} // namespace zelk
