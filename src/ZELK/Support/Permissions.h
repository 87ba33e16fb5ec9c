#pragma once

namespace zelk {

// The permissions the application needs, read from the system at each call. Main actor.
class Permissions {
public:
    Permissions() = delete;

    // --- Accessibility: the key tap and insertion through accessibility.
    // Whether the key tap can be armed for the chosen push-to-talk key (the display is open,
    // the keyboard has the key, and another program does not hold it) and the desktop has
    // accessibility switched on. Nothing is shown.
    static bool hasAccessibility();
    // Asks the desktop to switch accessibility on, then answers as hasAccessibility().
    static bool promptForAccessibility();
    // Opens the desktop's accessibility settings; the outcome is not reported.
    static void openAccessibilitySettings();
    // --- end of Accessibility
};

} // namespace zelk
