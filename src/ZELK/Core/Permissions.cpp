#include "Permissions.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Audio/AudioHardware.h"
#include "Platform/EventTap/EventTap.h"
#include "Platform/GlobalShortcuts/GlobalShortcuts.h"
#include "Platform/Workspace/Workspace.h"
#include "Runtime/MainActor.h"
#include "ZELK/Settings/Settings.h"

namespace zelk {

namespace {

// Whether the push-to-talk key can be armed now: on Wayland, whether the desktop bound its
// shortcut; on X11, whether the key tap can take the chosen key.
bool keyCanBeArmed()
{
    if (GlobalShortcuts::inUse())
        return GlobalShortcuts::shared().state() == GlobalShortcuts::State::bound;
    const PushToTalkKey key = Settings::shared().pushToTalkKey();
    return EventTap::make()->canCreate(key.keyCode(), key.shouldConsumeEvent());
}

} // namespace

bool Permissions::hasAccessibility()
{
    return keyCanBeArmed() && Accessibility::shared().isEnabled();
}

bool Permissions::promptForAccessibility()
{
    // On Wayland the grant includes the desktop's binding of the key; its answer comes later,
    // and the callers' next look at hasAccessibility() sees it.
    if (GlobalShortcuts::inUse())
        GlobalShortcuts::shared().bind();
    Accessibility::shared().setEnabled(true);
    return hasAccessibility();
}

std::optional<Permissions::AccessibilityBlock> Permissions::accessibilityBlock()
{
    if (GlobalShortcuts::inUse() && GlobalShortcuts::shared().state() == GlobalShortcuts::State::connecting)
        return AccessibilityBlock::keyBeingBound;
    if (!keyCanBeArmed())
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
