/*
 * Presents the desktop's global shortcut as a tap on one modifier key. create() connects to the
 * shortcut's pressed and released signals, and each becomes a flags-changed event passed to the
 * callback: the key's flags on press, 0 on release. setEnabled() gates both, and m_delivered pairs
 * them, so that a release is reported only after its press was.
 */
#include "PortalEventTap.h"

#include "Platform/GlobalShortcuts/GlobalShortcuts.h"

#include <QObject>

namespace zelk {

namespace {

struct ModifierFlags {
    qint64 keyCode;
    quint64 flags;
};

constexpr quint64 kShiftMask = 0x20000;
constexpr quint64 kControlMask = 0x40000;
constexpr quint64 kOptionMask = 0x80000;
constexpr quint64 kCommandMask = 0x100000;

constexpr ModifierFlags kModifiers[] = {
    {61, 0x40 | kOptionMask},    // right Option
    {58, 0x20 | kOptionMask},    // left Option
    {54, 0x10 | kCommandMask},   // right Command
    {55, 0x8 | kCommandMask},    // left Command
    {63, 0x800000},              // fn
    {56, 0x2 | kShiftMask},      // left Shift
    {60, 0x4 | kShiftMask},      // right Shift
    {59, 0x1 | kControlMask},    // left Control
    {62, 0x2000 | kControlMask}, // right Control
};

} // namespace

PortalEventTap::PortalEventTap(GlobalShortcuts& shortcuts)
    : m_shortcuts(shortcuts)
{
}

PortalEventTap::PortalEventTap()
    : PortalEventTap(GlobalShortcuts::shared())
{
}

PortalEventTap::~PortalEventTap()
{
    // The connected lambdas capture this, and the shortcuts object is not owned here, so it may
    // still emit after the tap is gone.
    QObject::disconnect(m_pressed);
    QObject::disconnect(m_released);
}

// Joins the key's own bit with its family's mask: right Option, 61, gives 0x40 | 0x80000 =
// 0x80040. As 0 means an unknown key, no table entry may have flags of 0.
quint64 PortalEventTap::flagsOf(qint64 keyCode)
{
    for (const ModifierFlags& modifier : kModifiers) {
        if (modifier.keyCode == keyCode)
            return modifier.flags;
    }
    return 0;
}

// The answer rests on the key code and the shortcut's state; whether events are to be consumed
// makes no difference.
EventTap::Refusal PortalEventTap::refusal(qint64 keyCode, bool)
{
    if (flagsOf(keyCode) == 0)
        return Refusal::noSuchKey;
    switch (m_shortcuts.state()) {
    // While the desktop is still answering (as at every launch) the tap is armed already: the
    // shortcut's signals reach it once the desktop has bound it.
    case GlobalShortcuts::State::connecting:
    case GlobalShortcuts::State::bound: return Refusal::none;
    case GlobalShortcuts::State::unbound: return Refusal::keyTaken;
    case GlobalShortcuts::State::unavailable:
    case GlobalShortcuts::State::closed: return Refusal::noSession;
    }
    return Refusal::noSession;
}

bool PortalEventTap::canCreate(qint64 keyCode, bool consume)
{
    return refusal(keyCode, consume) == Refusal::none;
}

bool PortalEventTap::create(qint64 keyCode, bool consume, TapCallback callback, void* userData)
{
    if (!callback || !canCreate(keyCode, consume))
        return false;
    // A repeated create() replaces the earlier connections; left in place, they would deliver each
    // press twice. A refused call has already returned, leaving the earlier tap as it was.
    QObject::disconnect(m_pressed);
    QObject::disconnect(m_released);
    m_keyCode = keyCode;
    m_callback = callback;
    m_userData = userData;
    m_delivered = false;
    m_pressed = QObject::connect(&m_shortcuts, &GlobalShortcuts::pressed, [this] {
        if (!m_enabled)
            return;
        m_delivered = true;
        deliver(flagsOf(m_keyCode));
    });
    m_released = QObject::connect(&m_shortcuts, &GlobalShortcuts::released, [this] {
        if (!m_enabled || !m_delivered)
            return;
        m_delivered = false;
        deliver(0);
    });
    return true;
}

void PortalEventTap::setEnabled(bool enabled)
{
    // Without a callback the tap stays off, so this takes effect only after create(). Switching
    // off during a hold forgets the press, and its release then goes unreported even if the tap is
    // on again by then.
    m_enabled = enabled && m_callback;
    if (!m_enabled)
        m_delivered = false;
}

void PortalEventTap::deliver(quint64 flags)
{
    m_callback(TapEvent{TapEventType::flagsChanged, m_keyCode, flags}, m_userData);
}

} // namespace zelk
