#include "XTestKeySynthesizer.h"

#include "Platform/X11/X11Connection.h"
#include "Runtime/Sleep.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QList>

#include <chrono>

namespace zelk {

namespace {

using namespace std::chrono_literals;

constexpr Duration kModifierWait = 200ms;
constexpr Duration kModifierPoll = 10ms;
constexpr int kPcKeyV = 55;

// The key codes of the modifiers (Shift, Lock excluded, Control, Mod1 to Mod5) down now.
QList<int> heldModifiers(Display* display, bool controlOnly)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    QList<int> held;
    if (!map)
        return held;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex || (controlOnly && modifier != ControlMapIndex))
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const int code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
                held << code;
        }
    }
    XFreeModifiermap(map);
    return held;
}

} // namespace

XTestKeySynthesizer::XTestKeySynthesizer(QByteArray displayName, Clock* clock)
    : m_displayName(std::move(displayName))
    , m_clock(clock)
{
}

XTestKeySynthesizer::~XTestKeySynthesizer() = default;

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

Task<void> XTestKeySynthesizer::postPasteShortcut()
{
    if (!connect())
        co_return;
    Clock& clock = m_clock ? *m_clock : Clock::current();
    Display* display = m_connection->display();
    const Clock::Instant deadline = clock.now() + kModifierWait;
    while (!heldModifiers(display, false).isEmpty() && clock.now() < deadline) {
        co_await sleepFor(kModifierPoll, clock);
        if (!connect())
            co_return;
        display = m_connection->display();
    }

    int v = XKeysymToKeycode(display, XK_v);
    if (v == 0)
        v = kPcKeyV;
    const bool userHoldsControl = !heldModifiers(display, true).isEmpty();
    const int control = XKeysymToKeycode(display, XK_Control_L);
    if (!userHoldsControl && control == 0)
        co_return;
    if (!userHoldsControl)
        XTestFakeKeyEvent(display, unsigned(control), True, CurrentTime);
    XTestFakeKeyEvent(display, unsigned(v), True, CurrentTime);
    XTestFakeKeyEvent(display, unsigned(v), False, CurrentTime);
    if (!userHoldsControl)
        XTestFakeKeyEvent(display, unsigned(control), False, CurrentTime);
    XFlush(display);
}

} // namespace zelk
