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
// layout option may give AltGr to), right Command Super_R, fn XF86Fn, and so on. Every modifier change is observed through XInput2 raw key events on the root window. A
// consumed key is held by a synchronous passive grab (any modifier state). The grab is judged
// on the tap's thread, never waiting for the main thread: the key's press is kept from the
// focused application while the tap is enabled, and replayed to it otherwise. While a
// consumed key is held, the first other key event ends the grab and is replayed to the
// focused application at once, so keys typed during a hold are never delayed by the main
// thread; the held key's own release then reaches the application too.
//
// The callback runs on the main actor's executor after the tap has given its verdict (its
// answer is not consulted: the tap consumes exactly the key's own hold, which is what the
// key monitor's callback answers). A press of the key while another client holds an active
// grab of the keyboard (a screen locker, a virtual machine's window) is not reported: that
// client keeps the key. A lost connection is reported as tapDisabledByTimeout;
// setEnabled(true) opens it again, retrying once a second.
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
