#pragma once

#include "Compositor.h"

namespace zelk {

// On X11, a compositing manager owns the selection _NET_WM_CM_S<screen>. Wayland always
// composites; so does Qt's offscreen platform, which keeps every window's alpha.
class LinuxCompositor final : public Compositor {
public:
    bool isActive() const override;
};

} // namespace zelk
