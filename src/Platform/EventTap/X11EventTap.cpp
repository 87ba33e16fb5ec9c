#include "X11EventTap.h"

#include "Platform/Log/Log.h"
#include "Platform/X11/OwnKeyboardGrab.h"
#include "Platform/X11/X11Connection.h"
#include "Runtime/Executor.h"
#include "Runtime/MainActor.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zelk {

namespace {

constexpr quint64 kShiftMask = 0x20000;
constexpr quint64 kControlMask = 0x40000;
constexpr quint64 kOptionMask = 0x80000;
constexpr quint64 kCommandMask = 0x100000;
// XF86XK_Fn, spelled out: the header builds it from a macro it defines only for some users.
constexpr unsigned long kXF86Fn = 0x10081D0;

// The X key codes of the physical right Alt key, by the name the keyboard description gives
// it; none when the server names no keys.
QSet<int> rightAltCodes(Display* display)
{
    QSet<int> codes;
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard)
        return codes;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            if (std::strncmp(keyboard->names->keys[code].name, "RALT", XkbKeyNameLength) == 0)
                codes.insert(code);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return codes;
}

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
    // A layout option can put AltGr on other keys as well (Left Alt, Caps Lock, the key
    // beside Left Shift): of those, only the right Alt key stands for it.
    const QSet<int> rightAlt = rightAltCodes(display);
    for (int code = minCode; code <= maxCode; ++code) {
        const KeySym keysym = map[(code - minCode) * perCode];
        if (keysym == XK_ISO_Level3_Shift && !rightAlt.isEmpty() && !rightAlt.contains(code))
            continue;
        if (auto modifier = X11EventTap::modifierOf(keysym, hasAltR))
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

// The grab freezes nothing: the key it takes is consumed whatever we answer, so no key of the
// user's ever waits for our process (stopped, stuck, or swapping).
void grabKeys(Display* display, const QList<int>& codes)
{
    for (int code : codes) {
        XGrabKey(display, code, AnyModifier, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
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


// The keys armed by taps of this process, so that a probe does not collide with our own grab.
struct ArmedKey {
    QByteArray display;
    qint64 keyCode = 0;
    bool consume = false;
};
std::mutex g_armedMutex;
QList<ArmedKey>& armedKeys()
{
    static QList<ArmedKey> keys;
    return keys;
}

bool isArmedHere(const QByteArray& display, qint64 keyCode, bool consume)
{
    std::lock_guard lock(g_armedMutex);
    for (const ArmedKey& key : std::as_const(armedKeys())) {
        if (key.display == display && key.keyCode == keyCode && (key.consume || !consume))
            return true;
    }
    return false;
}

void noteArmed(const ArmedKey& key)
{
    std::lock_guard lock(g_armedMutex);
    armedKeys().append(key);
}

void noteDisarmed(const QByteArray& display, qint64 keyCode, bool consume)
{
    std::lock_guard lock(g_armedMutex);
    QList<ArmedKey>& keys = armedKeys();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i].display == display && keys[i].keyCode == keyCode && keys[i].consume == consume) {
            keys.removeAt(i);
            return;
        }
    }
}

Bool isPressOf(Display*, XEvent* event, XPointer keycode)
{
    return event->type == KeyPress && int(event->xkey.keycode) == *reinterpret_cast<int*>(keycode);
}

// Whether another client holds an active grab of the whole keyboard on `display`. Our probe
// grab freezes the keyboard, so that nothing typed meanwhile is lost to us; its release goes
// out right behind it, before the server's answer is read, so the server lifts the freeze by
// itself at once and never waits for our process.
bool anotherClientGrabsKeyboard(xcb_connection_t* connection, xcb_window_t root)
{
    const xcb_grab_keyboard_cookie_t grab = xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, grab, nullptr);
    if (!reply)
        return false;
    const bool grabbed =
        reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED || reply->status == XCB_GRAB_STATUS_FROZEN;
    std::free(reply);
    return grabbed;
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

struct X11EventTap::Channel {
    Executor* executor = nullptr;
    TapCallback callback = nullptr;
    void* userData = nullptr;
    X11EventTap* tap = nullptr; // read on the main actor only, while open
    std::atomic<bool> open{true};
    std::atomic<bool> enabled{true};
};

// The tap's connection on its own thread: reads every event, judges the grab at once, and
// hands the modifier changes to the main actor.
class X11EventTap::Reader {
public:
    Reader(std::unique_ptr<X11Connection> connection, int xinputOpcode, QHash<int, Modifier> modifiers,
           QList<int> grabbed, qint64 keyCode, bool consume, std::shared_ptr<Channel> channel)
        : m_connection(std::move(connection))
        , m_xinputOpcode(xinputOpcode)
        , m_modifiers(std::move(modifiers))
        , m_grabbed(std::move(grabbed))
        , m_keyCode(keyCode)
        , m_consume(consume)
        , m_channel(std::move(channel))
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (!m_consume) {
            const QByteArray name = DisplayString(m_connection->display());
            m_probe = xcb_connect(name.constData(), nullptr);
            if (xcb_connection_has_error(m_probe)) {
                xcb_disconnect(m_probe);
                m_probe = nullptr;
            }
        }
        m_thread = std::thread([this] { run(); });
    }

    // Stops the thread and gives the keyboard back; the connection is closed.
    ~Reader()
    {
        stop();
        if (m_holding)
            setHolding(0);
        if (m_connection && !m_connection->isLost()) {
            Display* display = m_connection->display();
            ungrabKeys(display, m_grabbed);
            XFlush(display);
        }
        if (m_probe)
            xcb_disconnect(m_probe);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_stopping = true;
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }

private:
    void run()
    {
        Display* display = m_connection->display();
        while (!m_stopping) {
            while (!m_connection->isLost() && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                dispatch(event);
            }
            if (m_connection->isLost())
                break;
            XFlush(display);
            pollfd descriptors[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wake, POLLIN, 0}};
            // Without its wake-up descriptor the thread looks at the stop flag now and then.
            ::poll(descriptors, 2, m_wake >= 0 ? -1 : 100);
        }
        if (!m_connection->isLost())
            return;
        // A broken connection is closed by the thread that met the break: Xlib may still hold
        // the connection's lock for it.
        m_connection.reset();
        if (!m_stopping) {
            m_channel->executor->enqueue([channel = m_channel] {
                if (channel->open)
                    channel->tap->onConnectionLost();
            });
        }
    }

    void dispatch(XEvent& event)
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

    void onRawKey(int keycode, bool down)
    {
        const auto modifier = m_modifiers.constFind(keycode);
        if (modifier == m_modifiers.constEnd()) {
            if (down && keyIsHeld())
                reportChord();
            return;
        }
        if (down && modifier->keyCode == m_keyCode && !m_holding) {
            if (m_consume && m_grabbed.contains(keycode)) {
                // The press activated our passive grab (or another client's active grab took
                // it). The keyboard goes back to the focus before anything else, so that the
                // keys typed during the hold reach the application directly.
                handBackKeyboard();
                // Our grab, when it took the press, sends its core event right behind the raw
                // one; once the server has answered a round trip, its absence means another
                // client's active grab took the press.
                m_connection->syncAndTakeError();
                XEvent core;
                if (!m_connection->isLost() && XCheckIfEvent(m_connection->display(), &core, isPressOf,
                                                             reinterpret_cast<XPointer>(&keycode))) {
                    setHolding(keycode);
                    report(keycode, true);
                    return;
                }
                leaveToGrabbingClient(keycode);
                return;
            }
            if (!m_consume && m_probe && anotherClientGrabsKeyboard(m_probe, DefaultRootWindow(m_connection->display()))) {
                leaveToGrabbingClient(keycode);
                return;
            }
        }
        if (!down && keycode == m_holding)
            setHolding(0);
        report(keycode, down);
    }

    // A core key event reached us: our passive grab took it (a press of the key, or its
    // repeat), or a key came in the instant before the grab was handed back.
    void onGrabbedKey(bool press, int keycode)
    {
        handBackKeyboard();
        if (press && keycode != m_holding && !m_grabbed.contains(keycode) && keyIsHeld())
            reportChord();
    }

    // The key stays ours while held, though the keyboard went back at once: a key we synthesize
    // meanwhile waits for its release, as it would under the grab.
    void setHolding(int keycode)
    {
        m_holding = keycode;
        ownKeyboardGrabActive() = keycode != 0;
    }

    // Ends the active grab our passive grab made, if it is still ours; the rest of the hold,
    // the key's own release included, goes to the focused application.
    void handBackKeyboard()
    {
        XUngrabKeyboard(m_connection->display(), CurrentTime);
        XFlush(m_connection->display());
    }

    // Whether the tap's key is held now.
    bool keyIsHeld() const
    {
        for (int held : std::as_const(m_held)) {
            if (m_modifiers.value(held).keyCode == m_keyCode)
                return true;
        }
        return false;
    }

    // Another key went down while the tap's key is held: a typing chord (AltGr on most European
    // layouts). Which key it was is nobody's business.
    void reportChord()
    {
        if (!m_channel->enabled)
            return;
        quint64 flags = 0;
        for (int held : std::as_const(m_held))
            flags |= m_modifiers.value(held).flags;
        const TapEvent event{TapEventType::keyDown, 0, flags};
        m_channel->executor->enqueue([channel = m_channel, event] {
            if (channel->open && channel->enabled)
                channel->callback(event, channel->userData);
        });
    }

    void leaveToGrabbingClient(int keycode)
    {
        m_held.insert(keycode);
        Log::hotkey().info("key press left to the program that grabs the keyboard");
    }

    // Notes the change and hands it to the main actor.
    void report(int keycode, bool down)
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
        if (!m_channel->enabled)
            return;
        const TapEvent event{TapEventType::flagsChanged, modifier->keyCode, flags};
        m_channel->executor->enqueue([channel = m_channel, event] {
            if (channel->open && channel->enabled)
                channel->callback(event, channel->userData);
        });
    }

    void remap()
    {
        Display* display = m_connection->display();
        setHolding(0);
        ungrabKeys(display, m_grabbed);
        m_grabbed.clear();
        m_modifiers = readModifiers(display);
        m_held.clear();
        if (m_consume)
            armKey(*m_connection, m_modifiers, m_keyCode, true, &m_grabbed);
    }

    std::unique_ptr<X11Connection> m_connection;
    const int m_xinputOpcode;
    QHash<int, Modifier> m_modifiers; // by X key code
    QList<int> m_grabbed;             // X key codes of the consumed key
    const qint64 m_keyCode;
    const bool m_consume;
    const std::shared_ptr<Channel> m_channel;
    QSet<int> m_held;                           // X key codes of modifiers held now
    int m_holding = 0;                          // X key code whose press was consumed, 0 for none
    xcb_connection_t* m_probe = nullptr;        // asks for other clients' grabs of the keyboard
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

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
    if (isArmedHere(DisplayString(connection.display()), keyCode, consume))
        return true;
    return armKey(connection, readModifiers(connection.display()), keyCode, consume, nullptr);
}

EventTap::Refusal X11EventTap::refusal(qint64 keyCode, bool consume)
{
    X11Connection connection(m_displayName);
    if (!connection.isOpen() || !xinputOpcode(connection.display()))
        return Refusal::noSession;
    if (isArmedHere(DisplayString(connection.display()), keyCode, consume))
        return Refusal::none;
    const QHash<int, Modifier> modifiers = readModifiers(connection.display());
    if (codesOf(modifiers, keyCode).isEmpty())
        return Refusal::noSuchKey;
    return armKey(connection, modifiers, keyCode, consume, nullptr) ? Refusal::none : Refusal::keyTaken;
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
    m_channel->enabled = true;
    return true;
}

void X11EventTap::setEnabled(bool enabled)
{
    if (!m_callback)
        return;
    m_enabled = enabled;
    if (m_channel)
        m_channel->enabled = enabled;
    if (!enabled) {
        // The grab consumes the key's press whatever we answer: a switched-off tap lets go of
        // the key, and switching it on arms it anew.
        m_reopenTimer.stop();
        if (m_channel)
            m_channel->open = false;
        m_channel.reset();
        if (m_reader) {
            m_reader.reset();
            noteDisarmed(m_armedDisplay, m_keyCode, m_consume);
        }
        return;
    }
    if (!m_reader && !open())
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

    m_channel = std::make_shared<Channel>();
    m_channel->executor = &MainActor::executor();
    m_channel->callback = m_callback;
    m_channel->userData = m_userData;
    m_channel->tap = this;
    m_armedDisplay = DisplayString(display);
    noteArmed(ArmedKey{m_armedDisplay, m_keyCode, m_consume});
    m_reader = std::make_unique<Reader>(std::move(connection), *opcode, std::move(modifiers), std::move(grabbed),
                                        m_keyCode, m_consume, m_channel);
    return true;
}

void X11EventTap::close()
{
    m_reopenTimer.stop();
    if (m_channel)
        m_channel->open = false;
    m_channel.reset();
    if (m_reader) {
        m_reader.reset();
        noteDisarmed(m_armedDisplay, m_keyCode, m_consume);
    }
    m_enabled = false;
}

void X11EventTap::onConnectionLost()
{
    m_channel->open = false;
    m_channel.reset();
    m_reader.reset();
    noteDisarmed(m_armedDisplay, m_keyCode, m_consume);
    const bool wasEnabled = m_enabled;
    m_enabled = false;
    if (wasEnabled && m_callback)
        m_callback(TapEvent{TapEventType::tapDisabledByTimeout, 0, 0}, m_userData);
}

} // namespace zelk
