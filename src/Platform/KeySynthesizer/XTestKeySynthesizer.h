#pragma once

#include "KeySynthesizer.h"

#include "Runtime/Clock.h"
#include "Runtime/TaskHandle.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace zelk {

class X11Connection;

// The focused application's paste key through XTest, on a connection of its own: Control+V, in
// a terminal emulator (known by its window's class) its own key, Control+Shift+V or, in xterm,
// Shift+Insert. Modifiers held are let go for the chord, so that the application sees exactly
// the chord; those the user's hands hold are pressed again after it, and let go on the XTest
// device as soon as the hand lets go of the key: the hand's release reaches only the hand's
// own device, and a key left down on ours would swallow the next chord's press of it. V is the
// key that gives "v" in the current keymap; under layouts without one a spare key code is lent
// to "v" (until the synthesizer ends).
//
// Nothing is sent while another program holds the keyboard (a screen locker, a virtual machine):
// its grab would get the keys. A grab of our own (a hold of the push-to-talk key) is waited out.
// Nothing is sent either once the focus has left the window the paste was meant for.
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    explicit XTestKeySynthesizer(QByteArray displayName = {}, Clock* clock = nullptr);
    ~XTestKeySynthesizer() override;

    Target focusedTarget() override;
    Task<bool> postPasteShortcut(Target target) override;
    Task<bool> focusPastesPrimarySelection() override;

private:
    struct Keyboards;

    bool connect();
    // Lets go on the XTest device of the keys pressed again for a hand that no longer holds
    // them; whether any is still held.
    bool releaseWhatTheHandsLetGo();
    // Follows the keys pressed again for the hands until each is let go.
    Task<void> followTheHands();

    QByteArray m_displayName;
    Clock* m_clock;
    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<Keyboards> m_keyboards;
    // A spare key code lent to "v", given back when we end.
    int m_lent = 0;
    // Modifiers pressed again on the XTest device after a chord because a hand held them.
    std::vector<int> m_heldForHands;
    TaskHandle<void> m_following;
};

} // namespace zelk
