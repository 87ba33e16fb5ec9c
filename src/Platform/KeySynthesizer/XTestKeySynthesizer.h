#pragma once

#include "KeySynthesizer.h"

#include "Runtime/Clock.h"

#include <QByteArray>

#include <memory>

namespace zelk {

class X11Connection;

// The focused application's paste key through XTest, on a connection of its own: Control+V, in
// a terminal emulator (known by its window's class) its own key, Control+Shift+V or, in xterm,
// Shift+Insert. Modifiers the user holds are let go for the chord and pressed again after it, so
// that the application sees exactly the chord. V is the key that gives "v" in the current keymap;
// under layouts without one a spare key code is lent to "v" (until the synthesizer ends).
//
// Nothing is sent while another program holds the keyboard (a screen locker, a virtual machine):
// its grab would get the keys. A grab of our own (a hold of the push-to-talk key) is waited out.
// Nothing is sent either once the focus has left the window the paste was meant for.
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    explicit XTestKeySynthesizer(QByteArray displayName = {}, Clock* clock = nullptr);
    ~XTestKeySynthesizer() override;

    Target focusedTarget() override;
    Task<void> postPasteShortcut(Target target) override;
    Task<bool> focusPastesPrimarySelection() override;

private:
    bool connect();

    QByteArray m_displayName;
    Clock* m_clock;
    std::unique_ptr<X11Connection> m_connection;
    // A spare key code lent to "v", given back when we end.
    int m_lent = 0;
};

} // namespace zelk
