#pragma once

#include <QList>

#include <functional>
#include <memory>

namespace zelk {

// The raw values of the event types a tap delivers.
namespace TapEventType {
// Another key went down while the tap's key is held (a typing chord); key code 0.
inline constexpr quint32 keyDown = 10;
inline constexpr quint32 flagsChanged = 12;
// Delivered when the system stopped the tap; it stays off until setEnabled(true).
inline constexpr quint32 tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr quint32 tapDisabledByUserInput = 0xFFFFFFFF;
} // namespace TapEventType

// One event as a tap reports it: a modifier key went down or up (flags-changed), with the
// key's virtual key code and the modifier flags held after the change, or a tap-disabled
// notice (key code and flags 0).
//
// Key codes and flag bits: right Option 61 (0x40), left Option 58 (0x20), right Command 54
// (0x10), left Command 55 (0x8), fn 63 (0x800000), left Shift 56 (0x2), right Shift 60 (0x4),
// left Control 59 (0x1), right Control 62 (0x2000); besides its own bit each key sets its
// family's mask (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000).
struct TapEvent {
    quint32 type = 0;
    qint64 keyCode = 0;
    quint64 flags = 0;
};

// The tap's callback, run on the main thread with the user data given to create(); true
// consumes the event. A tap that judges its events on a thread of its own (so that no key
// waits for the main thread) runs it afterwards and says so.
using TapCallback = bool (*)(const TapEvent& event, void* userData);

// A session-wide watch on the modifier keys, able to keep a key's events from the other
// applications. Main thread only. Destroying a tap stops it.
class EventTap {
public:
    virtual ~EventTap() = default;

    // Starts the tap for the key `keyCode`: `callback` receives every flags-changed event of the
    // session, and a keyDown for each other key pressed while `keyCode` is held. When `consume`,
    // the key's press is kept from the applications (a tap that cannot wait for the callback
    // without freezing the keyboard decides by itself, as the callback would); every other
    // event reaches the applications whatever the callback returns. `userData` is passed through unowned.
    // A press of the key while another program holds the whole keyboard (a screen locker)
    // stays that program's and is not reported. False when the tap cannot be made (no session,
    // no such key on the keyboard, the key taken by another program); the object is then
    // unchanged.
    virtual bool create(qint64 keyCode, bool consume, TapCallback callback, void* userData) = 0;
    // Switches a created tap on or off; switching on also restores a tap the system stopped.
    virtual void setEnabled(bool enabled) = 0;
    // Whether create() could succeed now for `keyCode`, consuming its events when `consume`;
    // true also while a tap of this process holds the key so. Leaves nothing armed.
    virtual bool canCreate(qint64 keyCode, bool consume) = 0;

    // Why create() would fail now for `keyCode`: no session that lets keys be watched, no key
    // of the keyboard that sends it, or the key taken by another program; none when it would
    // succeed (or this process's tap holds the key so). Leaves nothing armed.
    enum class Refusal { none, noSession, noSuchKey, keyTaken };
    virtual Refusal refusal(qint64 keyCode, bool consume) = 0;

    // A new, unarmed tap of this system, unless a test installed another factory.
    static std::unique_ptr<EventTap> make();
    using Factory = std::function<std::unique_ptr<EventTap>()>;
    // Replaces the factory (tests); an empty one restores the system's.
    static void setFactory(Factory factory);
};

} // namespace zelk
