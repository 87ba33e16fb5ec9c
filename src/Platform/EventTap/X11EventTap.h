#pragma once

#include "EventTap.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;
union _XEvent;

namespace zelk {

class X11Connection;

// The tap on an X11 session, over a connection of its own watched on the main thread.
//
// Modifier keys are found by keysym: right Option is Alt_R (ISO_Level3_Shift where the
// keyboard has no Alt_R, as layouts with AltGr do), right Command Super_R, fn XF86Fn, and so
// on. Every modifier change is observed through XInput2 raw key events on the root window. A
// consumed key is held by a synchronous passive grab (any modifier state): its press is kept
// from the focused application when the callback consumes it, or replayed to it otherwise.
// While a consumed key is held, the first other key event ends the grab and is replayed to
// the focused application, so keys typed during a hold are delivered; the held key's own
// release then reaches the application too. A lost connection is reported as
// tapDisabledByTimeout; setEnabled(true) opens it again, retrying once a second.
class X11EventTap final : public EventTap {
public:
    // `displayName`: the X display, $DISPLAY when empty.
    explicit X11EventTap(QByteArray displayName = {});
    ~X11EventTap() override;

    bool create(qint64 keyCode, bool consume, TapCallback callback, void* userData) override;
    void setEnabled(bool enabled) override;
    bool canCreate(qint64 keyCode, bool consume) override;

    // The virtual key code and flag bits of a modifier keysym; none for other keysyms.
    struct Modifier {
        qint64 keyCode = 0;
        quint64 flags = 0;
    };
    static std::optional<Modifier> modifierOf(unsigned long keysym, bool keyboardHasAltR);

private:
    bool open();
    void close();
    void readEvents();
    void dispatch(_XEvent& event);
    void onRawKey(int keycode, bool down);
    void onGrabbedKey(bool press, int keycode);
    void remap();
    void onConnectionLost();

    QByteArray m_displayName;
    qint64 m_keyCode = 0;
    bool m_consume = false;
    TapCallback m_callback = nullptr;
    void* m_userData = nullptr;
    bool m_enabled = false;

    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_reopenTimer;
    int m_xinputOpcode = 0;
    QHash<int, Modifier> m_modifiers; // by X key code
    QList<int> m_grabbed;             // X key codes of the consumed key
    QSet<int> m_held;                 // X key codes of modifiers held now
    struct Verdict {
        int keycode = 0;
        bool down = false;
        bool consume = false;
    };
    std::optional<Verdict> m_verdict; // the callback's answer to the last raw event
    int m_holding = 0;                // X key code whose press was consumed, 0 for none
};

} // namespace zelk
