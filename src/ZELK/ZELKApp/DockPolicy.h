#pragma once

#include "ZELK/ZELKApp/WindowPresence.h"

#include <QList>

namespace zelk {

// Whether the application goes back to living in the tray only when a window closes.
class DockPolicy {
public:
    DockPolicy() = delete;

    // True when no window keeps the application regular: none is at the normal level, on
    // screen and not the one closing. The order of `windows` does not matter.
    static bool shouldRevertToAccessory(const QList<WindowPresence>& windows) noexcept;
};

} // namespace zelk
