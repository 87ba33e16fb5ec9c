#pragma once

#include "Dock.h"

namespace zelk {

// Linux desktops have no dock icon to add or remove: the policy is recorded and read back.
// Since the application lives on in the tray, it does not quit when its last window closes;
// making a LinuxDock sees to that.
class LinuxDock final : public Dock {
public:
    LinuxDock();

    ActivationPolicy activationPolicy() const override { return m_policy; }
    void setActivationPolicy(ActivationPolicy policy) override { m_policy = policy; }
    // Asks the window manager on behalf of the user (as a task bar does), which focus-stealing
    // prevention lets through; an application's own request may only make the window blink.
    void bringToFront(quintptr windowId) override;

private:
    ActivationPolicy m_policy = ActivationPolicy::accessory;
};

} // namespace zelk
