#pragma once

#include "EventTap.h"

#include <QMetaObject>

namespace zelk {

class GlobalShortcuts;

// The tap on a Wayland session, where no program may watch the keyboard: the desktop's
// push-to-talk shortcut stands for the chosen key. Its press arrives as a flags-changed event
// of the key with the key's flag bits, its release as one with no flags, so that the key
// monitor judges the holds as it does on X11. The desktop owns the trigger, so the key's
// events are never delivered to other applications whatever `consume` says.
//
// It can be made while the shortcut is bound or the desktop is still answering; a shortcut that is lost later ends a hold with a
// release, and presses come again once the desktop binds it again. Main thread only.
class PortalEventTap final : public EventTap {
public:
    explicit PortalEventTap(GlobalShortcuts& shortcuts);
    PortalEventTap();
    ~PortalEventTap() override;
    PortalEventTap(const PortalEventTap&) = delete;
    PortalEventTap& operator=(const PortalEventTap&) = delete;

    bool create(qint64 keyCode, bool consume, TapCallback callback, void* userData) override;
    void setEnabled(bool enabled) override;
    bool canCreate(qint64 keyCode, bool consume) override;
    // noSession while the desktop offers no shortcut (or closed it), keyTaken while it has bound
    // none (the user declined), noSuchKey for a key code that is no modifier.
    Refusal refusal(qint64 keyCode, bool consume) override;

    // The flag bits a flags-changed event carries while the modifier `keyCode` is held (its own
    // bit and its family's mask); 0 for a key code that is no modifier.
    static quint64 flagsOf(qint64 keyCode);

private:
    void deliver(quint64 flags);

    GlobalShortcuts& m_shortcuts;
    qint64 m_keyCode = 0;
    TapCallback m_callback = nullptr;
    void* m_userData = nullptr;
    bool m_enabled = false;
    bool m_delivered = false; // a press went out whose release has not
    QMetaObject::Connection m_pressed;
    QMetaObject::Connection m_released;
};

} // namespace zelk
