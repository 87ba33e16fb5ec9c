#pragma once

#include "Runtime/Task.h"

#include <optional>

namespace zelk {

// Whether the application may use what it needs, and the way to the settings that grant it.
// Keeps no state: every answer is read at the moment of the call. Main actor.
class Permissions {
public:
    Permissions() = delete;

    // --- Accessibility: the key tap and insertion through accessibility ----------------------
    // Whether the key tap can be armed for the chosen push-to-talk key (the display is open,
    // the keyboard has the key, and another program does not hold it; on Wayland, the
    // desktop bound the push-to-talk shortcut) and the desktop has accessibility switched
    // on. Nothing is shown.
    static bool hasAccessibility();
    // Asks the desktop to switch accessibility on (on Wayland, also to bind the push-to-talk
    // shortcut, which it answers later), then answers as hasAccessibility().
    static bool promptForAccessibility();
    // Opens the desktop's accessibility settings; the outcome is not reported.
    static void openAccessibilitySettings();
    // Why hasAccessibility() is false, the first reason that holds; none when it is true.
    enum class AccessibilityBlock {
        keyBeingBound,         // the desktop is still answering the request to bind the key
        keyCannotBeArmed,      // the chosen key cannot be tapped in this session
        noService,             // the session has no accessibility service
        accessibilityOff,      // the service is there and accessibility is off
    };
    static std::optional<AccessibilityBlock> accessibilityBlock();

    // --- Microphone ---------------------------------------------------------------------
    // On Linux the audio server decides: recording is allowed unless it refused our
    // connection (see AudioHardware::microphoneAuthorization()).

    // True exactly when recording is authorized.
    static bool hasMicrophone();
    // Opens the desktop's sound settings; the result is not reported.
    static void openMicrophoneSettings();
    // Never asked: asks (and ends once answered; the answer is read later, not here).
    // Asked before, whatever the answer: opens the sound settings. Never fails.
    static Task<void> requestOrRevealMicrophone();
};

} // namespace zelk
