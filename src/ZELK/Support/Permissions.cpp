#include "Permissions.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/EventTap/EventTap.h"
#include "Platform/Workspace/Workspace.h"
#include "ZELK/Support/Settings.h"

namespace zelk {

// --- Accessibility
bool Permissions::hasAccessibility()
{
    const PushToTalkKey key = Settings::shared().pushToTalkKey();
    const std::unique_ptr<EventTap> tap = EventTap::make();
    return tap->canCreate(key.keyCode(), key.shouldConsumeEvent()) && Accessibility::shared().isEnabled();
}

bool Permissions::promptForAccessibility()
{
    Accessibility::shared().setEnabled(true);
    return hasAccessibility();
}

void Permissions::openAccessibilitySettings()
{
    Workspace::shared().openAccessibilitySettings();
}
// --- end of Accessibility

} // namespace zelk
