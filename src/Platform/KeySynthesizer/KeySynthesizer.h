#pragma once

#include "Runtime/Task.h"

namespace zelk {

// Keystrokes made up by the application, as if typed. Main actor.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // Sends the paste shortcut (Control+V) to the focused application. Modifiers the user
    // still holds delay it briefly; keys the user holds are never pressed or released by it.
    // Ends quietly, with nothing sent, when no keystroke can be made.
    virtual Task<void> postPasteShortcut() = 0;

    // The session's synthesizer, unless a test installed another with setShared().
    static KeySynthesizer& shared();
    static void setShared(KeySynthesizer* synthesizer);
};

} // namespace zelk
