#include "XTestKeySynthesizer.h"

#include "Platform/Log/Log.h"
#include "Platform/X11/OwnKeyboardGrab.h"
#include "Platform/X11/X11Connection.h"
#include "Runtime/MainActor.h"
#include "Runtime/Sleep.h"
#include "Runtime/TaskContext.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace zelk {

namespace {

using namespace std::chrono_literals;

// How often a keyboard grab is probed while we wait for it to end.
constexpr Duration kGrabPoll = 10ms;
// A grab of our own becomes known to us a moment after the server activated it: until then a
// grab is not taken for another program's.
constexpr Duration kGrabGrace = 150ms;
// A hold of our own key that lasts longer than this is taken for a stuck grab.
constexpr Duration kOwnHoldLimit = 10min;
// How often the keyboards are read while a modifier is held down for a hand: a key left down a
// moment after the hand let go does no harm, since the hand's release already reached the
// applications.
constexpr Duration kHandPoll = 10ms;

enum class PasteKey { controlV, controlShiftV, shiftInsert };

// Terminal emulators by their windows' class or instance name (lower case), with the key they
// paste the clipboard by; a stock xterm pastes the primary selection only, by Shift+Insert.
struct Terminal {
    const char* name;
    PasteKey key;
};
constexpr Terminal kTerminals[] = {
    {"xterm", PasteKey::shiftInsert},
    {"uxterm", PasteKey::shiftInsert},
    {"gnome-terminal", PasteKey::controlShiftV},
    {"gnome-terminal-server", PasteKey::controlShiftV},
    {"konsole", PasteKey::controlShiftV},
    {"xfce4-terminal", PasteKey::controlShiftV},
    {"alacritty", PasteKey::controlShiftV},
    {"kitty", PasteKey::controlShiftV},
    {"tilix", PasteKey::controlShiftV},
    {"terminator", PasteKey::controlShiftV},
    {"mate-terminal", PasteKey::controlShiftV},
    {"lxterminal", PasteKey::controlShiftV},
    {"qterminal", PasteKey::controlShiftV},
    {"terminology", PasteKey::controlShiftV},
    {"org.wezfurlong.wezterm", PasteKey::controlShiftV},
    {"st-256color", PasteKey::controlShiftV},
};

// The key codes of the modifier keys, Lock aside.
QList<int> modifierKeys(Display* display)
{
    QList<int> codes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return codes;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const int code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && !codes.contains(code))
                codes << code;
        }
    }
    XFreeModifiermap(map);
    return codes;
}

bool isDown(const char* keys, int code)
{
    return code > 0 && code < 256 && (keys[code / 8] & (1 << (code % 8)));
}

// Those of `codes` that applications see down now: the core keyboard's state.
QList<int> seenDown(Display* display, const QList<int>& codes)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    QList<int> down;
    for (int code : codes) {
        if (isDown(keys, code))
            down << code;
    }
    return down;
}

// The paste key of the focused window: a terminal's, when it or a window above it has a
// terminal's class.
PasteKey pasteKeyOfFocus(Display* display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    for (Window window = focus; window != None && window != PointerRoot && window != root;) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            const QByteArray name = QByteArray(hint.res_name).toLower();
            const QByteArray type = QByteArray(hint.res_class).toLower();
            XFree(hint.res_name);
            XFree(hint.res_class);
            for (const Terminal& terminal : kTerminals) {
                if (name == terminal.name || type == terminal.name)
                    return terminal.key;
            }
            return PasteKey::controlV;
        }
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    return PasteKey::controlV;
}

// Whether the keyboard can be ours for a moment: no other client holds an active grab on it.
bool keyboardIsFree(Display* display)
{
    const int result =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess)
        XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return result == GrabSuccess;
}

// A key code for `keysym`, and whether it was lent to it from a spare code (to be given back).
struct KeyFor {
    int code = 0;
    bool lent = false;
};

KeyFor keyFor(Display* display, KeySym keysym, KeySym upper)
{
    if (const int code = XKeysymToKeycode(display, keysym))
        return {code, false};
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(low), high - low + 1, &perCode);
    if (!map)
        return {};
    int spare = 0;
    for (int code = high; code >= low && spare == 0; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && map[(code - low) * perCode + i] == NoSymbol;
        if (empty)
            spare = code;
    }
    XFree(map);
    if (spare == 0 || perCode < 2)
        return {};
    std::vector<KeySym> symbols(size_t(perCode), NoSymbol);
    symbols[0] = keysym;
    symbols[1] = upper;
    XChangeKeyboardMapping(display, spare, perCode, symbols.data(), 1);
    return {spare, true};
}

void giveBack(Display* display, int code)
{
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(code), 1, &perCode);
    if (map)
        XFree(map);
    std::vector<KeySym> symbols(size_t(std::max(perCode, 1)), NoSymbol);
    XChangeKeyboardMapping(display, code, int(symbols.size()), symbols.data(), 1);
    XFlush(display);
}

void tap(Display* display, int code, bool down)
{
    XTestFakeKeyEvent(display, unsigned(code), down ? True : False, CurrentTime);
}

// Those of `codes` that are down on `device`, by its own state (not the core keyboard's, which
// the last event of any of its devices decides).
QList<int> downOn(Display* display, XDevice* device, const QList<int>& codes)
{
    QList<int> down;
    XDeviceState* state = XQueryDeviceState(display, device);
    if (!state)
        return down;
    XInputClass* info = state->data;
    for (int i = 0; i < state->num_classes; ++i) {
        if (info->c_class == KeyClass) {
            const auto* keys = reinterpret_cast<const XKeyState*>(info);
            for (int code : codes) {
                if (isDown(keys->keys, code) && !down.contains(code))
                    down << code;
            }
        }
        info = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(info) + info->length);
    }
    XFreeDeviceState(state);
    return down;
}

} // namespace

// The core keyboard's devices, open for reading their keys: the one XTest types through, and
// the others, which the user's hands drive (one per keyboard plugged in).
struct XTestKeySynthesizer::Keyboards {
    explicit Keyboards(X11Connection& connection)
        : m_connection(connection)
    {
        Display* display = connection.display();
        int pointer = 0;
        if (!XIGetClientPointer(display, None, &pointer))
            return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, pointer, &count);
        const int core = devices && count == 1 ? devices[0].attachment : 0;
        if (devices)
            XIFreeDeviceInfo(devices);
        devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& device = devices[i];
            if (device.use != XISlaveKeyboard || device.attachment != core)
                continue;
            XDevice* opened = XOpenDevice(display, XID(device.deviceid));
            if (!opened)
                continue;
            // The server names the device it makes for XTest after its master.
            const char* name = device.name;
            const size_t length = std::strlen(name);
            constexpr const char kTyping[] = " XTEST keyboard";
            const bool typing = length >= sizeof kTyping - 1 && !typingDevice
                && std::strcmp(name + length - (sizeof kTyping - 1), kTyping) == 0;
            if (typing)
                typingDevice = opened;
            else
                hands.push_back(opened);
        }
        if (devices)
            XIFreeDeviceInfo(devices);
    }

    ~Keyboards()
    {
        std::vector<XDevice*> all = hands;
        if (typingDevice)
            all.push_back(typingDevice);
        for (XDevice* device : all) {
            if (m_connection.isLost())
                XFree(device);
            else
                XCloseDevice(m_connection.display(), device);
        }
    }

    Keyboards(const Keyboards&) = delete;
    Keyboards& operator=(const Keyboards&) = delete;

    // Those of `codes` that a hand holds down, on any keyboard.
    QList<int> handsHold(const QList<int>& codes) const
    {
        QList<int> held;
        for (XDevice* device : hands) {
            for (int code : downOn(m_connection.display(), device, codes)) {
                if (!held.contains(code))
                    held << code;
            }
        }
        return held;
    }

    // Those of `codes` down on the device XTest types through.
    QList<int> typedDown(const QList<int>& codes) const
    {
        return typingDevice ? downOn(m_connection.display(), typingDevice, codes) : QList<int>{};
    }

    XDevice* typingDevice = nullptr;
    std::vector<XDevice*> hands;

private:
    X11Connection& m_connection;
};

XTestKeySynthesizer::XTestKeySynthesizer(QByteArray displayName, Clock* clock)
    : m_displayName(std::move(displayName))
    , m_clock(clock)
{
}

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_following.isValid())
        m_following.cancel();
    if (!m_connection || m_connection->isLost())
        return;
    // Whoever types through the XTest device next would find these down.
    for (int code : m_heldForHands)
        tap(m_connection->display(), code, false);
    if (m_lent != 0)
        giveBack(m_connection->display(), m_lent);
    XSync(m_connection->display(), False);
}

bool XTestKeySynthesizer::connect()
{
    if (m_connection && !m_connection->isLost())
        return true;
    m_keyboards.reset();
    m_heldForHands.clear();
    m_connection = std::make_unique<X11Connection>(m_displayName);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!m_connection->isOpen() || !XTestQueryExtension(m_connection->display(), &event, &error, &major, &minor)) {
        m_connection.reset();
        return false;
    }
    return true;
}

Task<bool> XTestKeySynthesizer::focusPastesPrimarySelection()
{
    co_return connect() && pasteKeyOfFocus(m_connection->display()) == PasteKey::shiftInsert;
}

KeySynthesizer::Target XTestKeySynthesizer::focusedTarget()
{
    if (!connect())
        return kAnyTarget;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_connection->display(), &focus, &revert);
    return focus == None || focus == PointerRoot ? kAnyTarget : Target(focus);
}

Task<bool> XTestKeySynthesizer::postPasteShortcut(Target target)
{
    if (!connect())
        co_return false;
    Clock& clock = m_clock ? *m_clock : Clock::current();
    const Clock::Instant started = clock.now();
    // Keys sent under another client's active grab go to that client, not to the focused
    // application; our own hold ends when the user lets the key go.
    while (ownKeyboardGrabActive().load() || !keyboardIsFree(m_connection->display())) {
        const Duration waited = clock.now() - started;
        if ((waited >= kGrabGrace && !ownKeyboardGrabActive().load()) || waited >= kOwnHoldLimit) {
            Log::inject().info("no paste keystroke: another program holds the keyboard");
            co_return false;
        }
        co_await sleepFor(kGrabPoll, clock);
        if (!connect())
            co_return false;
    }

    Display* display = m_connection->display();
    // Keep Xlib's copy of the keymap current: the layout may have changed since the last paste.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
    // Checked last, right before the keys: they go wherever the focus is now.
    if (target != kAnyTarget && focusedTarget() != target) {
        Log::inject().info("no paste keystroke: the keyboard focus left the target window");
        co_return false;
    }
    const PasteKey pasteKey = pasteKeyOfFocus(display);
    std::vector<int> chord;
    if (pasteKey != PasteKey::shiftInsert)
        chord.push_back(XKeysymToKeycode(display, XK_Control_L));
    if (pasteKey != PasteKey::controlV)
        chord.push_back(XKeysymToKeycode(display, XK_Shift_L));
    const KeyFor key = pasteKey == PasteKey::shiftInsert ? KeyFor{XKeysymToKeycode(display, XK_Insert), false}
                                                         : keyFor(display, XK_v, XK_V);
    // A code lent to "v" stays lent while we run: an application reads the keymap again only
    // when it gets to the change, which may come after the chord, so taking it back at once
    // could leave the chord without its "v".
    if (key.lent)
        m_lent = key.code;
    if (key.code == 0 || std::find(chord.begin(), chord.end(), 0) != chord.end()) {
        XFlush(display);
        Log::inject().info("no paste keystroke: the keymap has no key for it");
        co_return false;
    }

    // The application sees exactly the chord: every modifier down is let go around it. That
    // includes one down only on the XTest device (another program's, or ours from a hand that
    // let go unseen): a press of a key its device holds already is dropped as a repeat.
    const QList<int> modifiers = modifierKeys(display);
    m_keyboards = std::make_unique<Keyboards>(*m_connection);
    QList<int> letGo = seenDown(display, modifiers);
    for (int code : m_keyboards->typedDown(modifiers)) {
        if (!letGo.contains(code))
            letGo << code;
    }
    for (int code : letGo)
        tap(display, code, false);
    for (int code : chord)
        tap(display, code, true);
    tap(display, key.code, true);
    tap(display, key.code, false);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        tap(display, *it, false);
    // Down again only what a hand holds now, read after the chord: a key pressed again for a
    // hand that let go before would stay down for good, since its release has come and gone.
    m_heldForHands.clear();
    for (int code : m_keyboards->handsHold(letGo)) {
        tap(display, code, true);
        m_heldForHands.push_back(code);
    }
    // A hand may let go between that reading and the presses: the device is read again once
    // they are in, and then followed until every hand has let go.
    if (releaseWhatTheHandsLetGo() && (!m_following.isValid() || m_following.isFinished()))
        m_following = spawn(MainActor::executor(), followTheHands());
    XFlush(display);
    co_return true;
}

bool XTestKeySynthesizer::releaseWhatTheHandsLetGo()
{
    if (!m_connection || m_connection->isLost() || !m_keyboards) {
        m_heldForHands.clear();
        return false;
    }
    Display* display = m_connection->display();
    const QList<int> held = m_keyboards->handsHold(QList<int>(m_heldForHands.begin(), m_heldForHands.end()));
    const auto released = std::erase_if(m_heldForHands, [&](int code) {
        if (held.contains(code))
            return false;
        tap(display, code, false);
        return true;
    });
    // Done once the server has it, so that whoever reads the keyboard next finds the key up.
    if (released > 0)
        XSync(display, False);
    return !m_heldForHands.empty();
}

Task<void> XTestKeySynthesizer::followTheHands()
{
    Clock& clock = m_clock ? *m_clock : Clock::current();
    for (;;) {
        co_await sleepFor(kHandPoll, clock);
        // Cancelled when the synthesizer ends (it lets the keys go itself) or at quit.
        if (isCancelled() || !releaseWhatTheHandsLetGo())
            co_return;
    }
}

} // namespace zelk
