#pragma once

#include "EventTap.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

union _XEvent;

namespace zelk {

class Executor;
class X11Connection;

// The tap on an X11 session, over a connection of its own served by a thread of its own.
//
// Modifier keys are found by keysym: right Option is Alt_R (ISO_Level3_Shift on the right Alt
// key where the keyboard has no Alt_R, as layouts with AltGr do; never on the other keys a
// layout option may give AltGr to), right Command Super_R, fn XF86Fn, and so on. Every
// modifier change is observed through XInput2 raw key events on the root window. A
// consumed key is held by an asynchronous passive grab (any modifier state): its press is kept
// from the focused application, and the thread hands the keyboard back at once, so the keys
// typed during a hold, and the held key's own release, reach the focused application directly.
// Nothing is ever frozen: a stopped or stuck process costs at most the keys typed during a hold
// that began while it could not answer (they come to us and are dropped), never the keyboard.
// A key that is only watched (fn) is never grabbed; each press asks whether another client
// grabs the keyboard with a probe grab that the server lifts by itself at once.
//
// Another key pressed while the tap's key is held is reported as one keyDown event (key code 0)
// per key: a typing chord.
//
// The callback runs on the main actor's executor after the tap has given its verdict (its
// answer is not consulted: the tap consumes exactly the key's own press, which is what the
// key monitor's callback answers). A press of the key while another client holds an active
// grab of the keyboard (a screen locker, a virtual machine's window) is not reported: that
// client keeps the key. A switched-off tap lets go of the key. A lost connection is reported
// as tapDisabledByTimeout; setEnabled(true) opens it again, retrying once a second.
class X11EventTap final : public EventTap {
public:
    // `displayName`: the X display, $DISPLAY when empty.
    explicit X11EventTap(QByteArray displayName = {});
    ~X11EventTap() override;

    bool create(qint64 keyCode, bool consume, TapCallback callback, void* userData) override;
    void setEnabled(bool enabled) override;
    // True also while a tap of this process holds `keyCode` armed on the same display, without
    // a second grab (which would collide with ours).
    bool canCreate(qint64 keyCode, bool consume) override;
    Refusal refusal(qint64 keyCode, bool consume) override;

    // The virtual key code and flag bits of a modifier keysym; none for other keysyms.
    struct Modifier {
        qint64 keyCode = 0;
        quint64 flags = 0;
    };
    static std::optional<Modifier> modifierOf(unsigned long keysym, bool keyboardHasAltR);

    // What the tap's thread hands to the main actor: where the callback goes, while the tap is
    // open.
    struct Channel;

private:
    bool open();
    void close();
    void onConnectionLost();

    QByteArray m_displayName;
    qint64 m_keyCode = 0;
    bool m_consume = false;
    TapCallback m_callback = nullptr;
    void* m_userData = nullptr;
    bool m_enabled = false;

    QTimer m_reopenTimer;
    std::shared_ptr<Channel> m_channel;
    QByteArray m_armedDisplay; // the display the key is armed on, as the server names it
    // The connection and its thread; the thread owns the connection until it is joined.
    class Reader;
    std::unique_ptr<Reader> m_reader;
};

} // namespace zelk
