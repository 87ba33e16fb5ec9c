#include "XTestKeySynthesizer.h"

#include "Platform/Log/Log.h"
#include "Platform/X11/OwnKeyboardGrab.h"
#include "Platform/X11/X11Connection.h"
#include "Runtime/Sleep.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QList>

#include <algorithm>
#include <chrono>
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

// The key codes of the modifier keys (Lock aside) that are down now.
QList<int> heldModifiers(Display* display)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    QList<int> held;
    if (!map)
        return held;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const int code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) && !held.contains(code))
                held << code;
        }
    }
    XFreeModifiermap(map);
    return held;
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

} // namespace

XTestKeySynthesizer::XTestKeySynthesizer(QByteArray displayName, Clock* clock)
    : m_displayName(std::move(displayName))
    , m_clock(clock)
{
}

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_lent != 0 && m_connection && !m_connection->isLost())
        giveBack(m_connection->display(), m_lent);
}

bool XTestKeySynthesizer::connect()
{
    if (m_connection && !m_connection->isLost())
        return true;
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

Task<void> XTestKeySynthesizer::postPasteShortcut(Target target)
{
    if (!connect())
        co_return;
    Clock& clock = m_clock ? *m_clock : Clock::current();
    const Clock::Instant started = clock.now();
    // Keys sent under another client's active grab go to that client, not to the focused
    // application; our own hold ends when the user lets the key go.
    while (ownKeyboardGrabActive().load() || !keyboardIsFree(m_connection->display())) {
        const Duration waited = clock.now() - started;
        if ((waited >= kGrabGrace && !ownKeyboardGrabActive().load()) || waited >= kOwnHoldLimit) {
            Log::inject().info("no paste keystroke: another program holds the keyboard");
            co_return;
        }
        co_await sleepFor(kGrabPoll, clock);
        if (!connect())
            co_return;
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
        co_return;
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
        co_return;
    }

    // The application sees exactly the chord: what the user holds is let go around it.
    const QList<int> held = heldModifiers(display);
    for (int code : held)
        tap(display, code, false);
    for (int code : chord)
        tap(display, code, true);
    tap(display, key.code, true);
    tap(display, key.code, false);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        tap(display, *it, false);
    for (int code : held)
        tap(display, code, true);
    XFlush(display);
}

} // namespace zelk
