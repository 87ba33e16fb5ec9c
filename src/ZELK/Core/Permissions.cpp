#include "Permissions.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Audio/AudioHardware.h"
#include "Platform/EventTap/EventTap.h"
#include "Platform/Workspace/Workspace.h"
#include "Runtime/MainActor.h"
#include "ZELK/Settings/Settings.h"

namespace zelk {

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

std::optional<Permissions::AccessibilityBlock> Permissions::accessibilityBlock()
{
    const PushToTalkKey key = Settings::shared().pushToTalkKey();
    if (!EventTap::make()->canCreate(key.keyCode(), key.shouldConsumeEvent()))
        return AccessibilityBlock::keyCannotBeArmed;
    Accessibility& accessibility = Accessibility::shared();
    if (accessibility.isEnabled())
        return std::nullopt;
    return accessibility.hasService() ? AccessibilityBlock::accessibilityOff : AccessibilityBlock::noService;
}

void Permissions::openAccessibilitySettings()
{
    Workspace::shared().openAccessibilitySettings();
}

bool Permissions::hasMicrophone()
{
    return AudioHardware::shared().microphoneAuthorization() == MicrophoneAuthorization::authorized;
}

void Permissions::openMicrophoneSettings()
{
    AudioHardware::shared().openSoundSettings();
}

Task<void> Permissions::requestOrRevealMicrophone()
{
    co_await hop(MainActor::executor());
    AudioHardware& hardware = AudioHardware::shared();
    if (hardware.microphoneAuthorization() == MicrophoneAuthorization::notDetermined) {
        try {
            co_await hardware.requestMicrophoneAccess();
        } catch (...) {
            // The answer is read later through hasMicrophone(); nothing to report here.
        }
        co_return;
    }
    openMicrophoneSettings();
}

} // namespace zelk
