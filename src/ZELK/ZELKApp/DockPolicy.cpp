/*
 * Decides from window snapshots alone; an empty list gives true, as no window then holds the
 * application regular.
 */
#include "DockPolicy.h"

#include <algorithm>

namespace zelk {

bool DockPolicy::shouldRevertToAccessory(const QList<WindowPresence>& windows) noexcept
{
    return std::none_of(windows.begin(), windows.end(), [](const WindowPresence& window) {
        return window.level == WindowPresence::kNormalLevel && window.isOnScreen && !window.isClosing;
    });
}

} // namespace zelk
