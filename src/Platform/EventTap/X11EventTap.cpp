#include "X11EventTap.h"

#include "Platform/X11/OwnKeyboardGrab.h"
#include "Platform/X11/X11Connection.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <optional>

namespace zelk {

namespace {

constexpr quint64 kShiftMask = 0x20000;
constexpr quint64 kControlMask = 0x40000;
constexpr quint64 kOptionMask = 0x80000;
constexpr quint64 kCommandMask = 0x100000;
// XF86XK_Fn, spelled out: the header builds it from a macro it defines only for some users.
constexpr unsigned long kXF86Fn = 0x10081D0;

struct OpenedKeyboard {
    int xinputOpcode = 0;
    QHash<int, X11EventTap::Modifier> modifiers;
};

// The modifier keys of the connection's keyboard, by X key code (the first keysym of each).
QHash<int, X11EventTap::Modifier> readModifiers(Display* display)
{
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    QHash<int, X11EventTap::Modifier> modifiers;
    if (!map)
        return modifiers;
    bool hasAltR = false;
    for (int code = minCode; code <= maxCode; ++code)
        hasAltR = hasAltR || map[(code - minCode) * perCode] == XK_Alt_R;
    for (int code = minCode; code <= maxCode; ++code) {
        if (auto modifier = X11EventTap::modifierOf(map[(code - minCode) * perCode], hasAltR))
            modifiers.insert(code, *modifier);
    }
    XFree(map);
    return modifiers;
}

QList<int> codesOf(const QHash<int, X11EventTap::Modifier>& modifiers, qint64 keyCode)
{
    QList<int> codes;
    for (auto it = modifiers.begin(); it != modifiers.end(); ++it) {
        if (it->keyCode == keyCode)
            codes << it.key();
    }
    return codes;
}

std::optional<int> xinputOpcode(Display* display)
{
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
        return std::nullopt;
    // Raw events reach every client whatever grabs are active from version 2.1 on.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success)
        return std::nullopt;
    return opcode;
}

void grabKeys(Display* display, const QList<int>& codes)
{
    for (int code : codes) {
        XGrabKey(display, code, AnyModifier, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeSync);
    }
}

void ungrabKeys(Display* display, const QList<int>& codes)
{
    for (int code : codes)
        XUngrabKey(display, code, AnyModifier, DefaultRootWindow(display));
}

// Whether `keyCode` can be watched (and grabbed when `consume`) on the connection; grabs it
// when so and `keepGrab`.
bool armKey(X11Connection& connection, const QHash<int, X11EventTap::Modifier>& modifiers, qint64 keyCode,
            bool consume, QList<int>* grabbed)
{
    const QList<int> codes = codesOf(modifiers, keyCode);
    if (codes.isEmpty())
        return false;
    if (!consume)
        return true;
    connection.syncAndTakeError();
    grabKeys(connection.display(), codes);
    if (connection.syncAndTakeError() != 0 || connection.isLost()) {
        ungrabKeys(connection.display(), codes);
        connection.syncAndTakeError();
        return false;
    }
    if (grabbed)
        *grabbed = codes;
    else {
        ungrabKeys(connection.display(), codes);
        connection.syncAndTakeError();
    }
    return true;
}

} // namespace

std::optional<X11EventTap::Modifier> X11EventTap::modifierOf(unsigned long keysym, bool keyboardHasAltR)
{
    switch (keysym) {
    case XK_Shift_L: return Modifier{56, 0x2 | kShiftMask};
    case XK_Shift_R: return Modifier{60, 0x4 | kShiftMask};
    case XK_Control_L: return Modifier{59, 0x1 | kControlMask};
    case XK_Control_R: return Modifier{62, 0x2000 | kControlMask};
    case XK_Alt_L: return Modifier{58, 0x20 | kOptionMask};
    case XK_Alt_R: return Modifier{61, 0x40 | kOptionMask};
    case XK_ISO_Level3_Shift:
        // The right Alt key of layouts that make it AltGr.
        if (keyboardHasAltR)
            return std::nullopt;
        return Modifier{61, 0x40 | kOptionMask};
    case XK_Super_L: return Modifier{55, 0x8 | kCommandMask};
    case XK_Super_R: return Modifier{54, 0x10 | kCommandMask};
    case kXF86Fn: return Modifier{63, 0x800000};
    default: return std::nullopt;
    }
}

X11EventTap::X11EventTap(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
    m_reopenTimer.setInterval(1000);
    QObject::connect(&m_reopenTimer, &QTimer::timeout, [this] {
        if (open())
            m_reopenTimer.stop();
    });
}

X11EventTap::~X11EventTap()
{
    close();
}

bool X11EventTap::canCreate(qint64 keyCode, bool consume)
{
    X11Connection connection(m_displayName);
    if (!connection.isOpen() || !xinputOpcode(connection.display()))
        return false;
    return armKey(connection, readModifiers(connection.display()), keyCode, consume, nullptr);
}

bool X11EventTap::create(qint64 keyCode, bool consume, TapCallback callback, void* userData)
{
    close();
    const auto previous = std::tuple(m_keyCode, m_consume, m_callback, m_userData);
    std::tie(m_keyCode, m_consume, m_callback, m_userData) = std::tuple(keyCode, consume, callback, userData);
    if (!open()) {
        std::tie(m_keyCode, m_consume, m_callback, m_userData) = previous;
        return false;
    }
    m_enabled = true;
    return true;
}

void X11EventTap::setEnabled(bool enabled)
{
    if (!m_callback)
        return;
    m_enabled = enabled;
    if (!enabled) {
        m_reopenTimer.stop();
        return;
    }
    if (!m_connection && !open())
        m_reopenTimer.start();
}

bool X11EventTap::open()
{
    auto connection = std::make_unique<X11Connection>(m_displayName);
    if (!connection->isOpen())
        return false;
    Display* display = connection->display();
    const std::optional<int> opcode = xinputOpcode(display);
    if (!opcode)
        return false;
    QHash<int, Modifier> modifiers = readModifiers(display);
    QList<int> grabbed;
    if (!armKey(*connection, modifiers, m_keyCode, m_consume, &grabbed))
        return false;

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    if (connection->syncAndTakeError() != 0 || connection->isLost())
        return false;

    m_connection = std::move(connection);
    m_xinputOpcode = *opcode;
    m_modifiers = std::move(modifiers);
    m_grabbed = std::move(grabbed);
    m_held.clear();
    m_verdict.reset();
    m_holding = 0;
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    // XSync may already have queued events that the socket will not announce again.
    readEvents();
    return true;
}

void X11EventTap::close()
{
    m_reopenTimer.stop();
    m_notifier.reset();
    if (m_connection && !m_connection->isLost()) {
        Display* display = m_connection->display();
        // Never leave the keyboard frozen behind a grab of ours.
        if (m_holding)
            XAllowEvents(display, AsyncKeyboard, CurrentTime);
        ungrabKeys(display, m_grabbed);
        XFlush(display);
    }
    m_connection.reset();
    m_grabbed.clear();
    m_held.clear();
    m_holding = 0;
    ownKeyboardGrabActive() = false;
    m_enabled = false;
}

void X11EventTap::readEvents()
{
    if (!m_connection)
        return;
    Display* display = m_connection->display();
    while (!m_connection->isLost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        dispatch(event);
        if (!m_connection)
            return;
    }
    if (m_connection->isLost())
        onConnectionLost();
    else
        XFlush(display);
}

void X11EventTap::dispatch(XEvent& event)
{
    Display* display = m_connection->display();
    switch (event.type) {
    case GenericEvent: {
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->extension != m_xinputOpcode || !XGetEventData(display, cookie))
            return;
        const int type = cookie->evtype;
        const int keycode = static_cast<const XIRawEvent*>(cookie->data)->detail;
        XFreeEventData(display, cookie);
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
            onRawKey(keycode, type == XI_RawKeyPress);
        return;
    }
    case KeyPress:
    case KeyRelease:
        onGrabbedKey(event.type == KeyPress, int(event.xkey.keycode));
        return;
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingKeyboard)
            remap();
        return;
    default:
        return;
    }
}

void X11EventTap::onRawKey(int keycode, bool down)
{
    const auto modifier = m_modifiers.constFind(keycode);
    if (modifier == m_modifiers.constEnd())
        return;
    if (down)
        m_held.insert(keycode);
    else
        m_held.remove(keycode);
    quint64 flags = 0;
    for (int held : std::as_const(m_held))
        flags |= m_modifiers.value(held).flags;
    if (!m_enabled || !m_callback)
        return;
    const bool consume = m_callback(TapEvent{TapEventType::flagsChanged, modifier->keyCode, flags}, m_userData);
    m_verdict = Verdict{keycode, down, consume};
}

void X11EventTap::onGrabbedKey(bool press, int keycode)
{
    // Only grabbed events reach us as core key events, each with the keyboard frozen until we
    // allow it to go on. The raw event of the grab's first press comes before it and holds the
    // verdict; while the grab is active the server sends us no raw events, so the core event
    // stands in for its raw one.
    Display* display = m_connection->display();
    if (!m_verdict || m_verdict->keycode != keycode || m_verdict->down != press) {
        m_verdict.reset();
        onRawKey(keycode, press);
    }
    const bool consume = m_enabled && m_verdict && m_verdict->consume;
    m_verdict.reset();
    int mode = ReplayKeyboard;
    if (!m_holding) {
        if (press && m_grabbed.contains(keycode) && consume) {
            m_holding = keycode;
            mode = SyncKeyboard; // freeze again at the next key event, to judge it
        }
    } else if (keycode == m_holding) {
        if (!press) {
            m_holding = 0;
            mode = consume ? AsyncKeyboard : ReplayKeyboard;
        } else {
            mode = SyncKeyboard; // a repeat of the held key
        }
    } else {
        // Another key during the hold: it belongs to the focused application.
        m_holding = 0;
    }
    ownKeyboardGrabActive() = m_holding != 0;
    XAllowEvents(display, mode, CurrentTime);
}

void X11EventTap::remap()
{
    Display* display = m_connection->display();
    if (m_holding) {
        XAllowEvents(display, AsyncKeyboard, CurrentTime);
        m_holding = 0;
        ownKeyboardGrabActive() = false;
    }
    ungrabKeys(display, m_grabbed);
    m_grabbed.clear();
    m_modifiers = readModifiers(display);
    m_held.clear();
    if (m_consume)
        armKey(*m_connection, m_modifiers, m_keyCode, true, &m_grabbed);
}

void X11EventTap::onConnectionLost()
{
    m_notifier.reset();
    m_connection.reset();
    m_grabbed.clear();
    m_held.clear();
    m_holding = 0;
    ownKeyboardGrabActive() = false;
    const bool wasEnabled = m_enabled;
    m_enabled = false;
    if (wasEnabled && m_callback)
        m_callback(TapEvent{TapEventType::tapDisabledByTimeout, 0, 0}, m_userData);
}

} // namespace zelk
