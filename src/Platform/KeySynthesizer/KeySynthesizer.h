#pragma once

#include "Runtime/Task.h"

#include <QtGlobal>

namespace zelk {

// Keystrokes made up by the application, as if typed. Main actor.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // The window that has the keyboard focus now, to be named as a paste's target; kAnyTarget
    // when it cannot be told.
    using Target = quint64;
    static constexpr Target kAnyTarget = 0;
    virtual Target focusedTarget() { return kAnyTarget; }

    // Makes ready what sending the paste key takes, before the clipboard is told that the key
    // follows (a desktop may ask the user's consent first, which takes a while): false when no
    // paste key can be sent now. True by default: nothing to make ready.
    virtual Task<bool> canPaste() { co_return true; }
    // Sends the focused application's paste key (Control+V, a terminal's own) as exactly that
    // chord, whatever modifiers the user holds; keys the user holds are down again afterwards.
    // True once the keys went out; false, with nothing sent, when no keystroke can be made,
    // when another program holds the keyboard, or when the focus is no longer on `target`
    // (unless kAnyTarget).
    virtual Task<bool> postPasteShortcut(Target target) = 0;
    // Whether the focused application's paste key pastes the primary selection rather than the
    // clipboard (a stock xterm's Shift+Insert).
    virtual Task<bool> focusPastesPrimarySelection() = 0;

    // The session's synthesizer, unless a test installed another with setShared().
    static KeySynthesizer& shared();
    static void setShared(KeySynthesizer* synthesizer);
};

} // namespace zelk
