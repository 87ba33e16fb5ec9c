// The paste shortcut through XTest on the Xvfb fixture, watched as XInput2 raw key events:
// which keys it presses, for which window, around which held modifiers, and under whose grab.
// The user's hands are the Xvfb keyboard device, driven apart from the XTest device the
// synthesizer types through, as a real keyboard is.

#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"

#include "KeyboardGrabber.h"
#include "Platform/X11/OwnKeyboardGrab.h"
#include "RuntimeFixture.h"
#include "TestServices.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <poll.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// One raw key event: the key code and whether it went down.
using KeyEvent = std::pair<int, bool>;

class KeySynthesizerTest : public test::RuntimeTest {
protected:
    void SetUp() override
    {
        display = test::serviceAddress(QStringLiteral("xvfb"));
        ASSERT_FALSE(display.isEmpty()) << "the xvfb fixture published no display";
        m_x.reset(XOpenDisplay(display.constData()));
        ASSERT_TRUE(m_x);
        int event = 0;
        int error = 0;
        ASSERT_TRUE(XQueryExtension(m_x.get(), "XInputExtension", &m_xinput, &event, &error));
        // From 2.1 on raw events come whatever grab is active.
        int major = 2;
        int minor = 2;
        ASSERT_EQ(XIQueryVersion(m_x.get(), &major, &minor), Success);
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
        XISelectEvents(m_x.get(), DefaultRootWindow(m_x.get()), &eventMask, 1);
        XSync(m_x.get(), False);
        control = XKeysymToKeycode(m_x.get(), XK_Control_L);
        v = XKeysymToKeycode(m_x.get(), XK_v);

        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(m_x.get(), XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XISlaveKeyboard)
                continue;
            const bool typing = std::strstr(devices[i].name, "XTEST") != nullptr;
            XDevice*& device = typing ? m_xtestKeyboard : m_handKeyboard;
            if (!device)
                device = XOpenDevice(m_x.get(), XID(devices[i].deviceid));
        }
        XIFreeDeviceInfo(devices);
        ASSERT_TRUE(m_handKeyboard) << "the Xvfb fixture has no keyboard device of its own";
        ASSERT_TRUE(m_xtestKeyboard);
    }

    void TearDown() override
    {
        // Leave no key of ours down for the next test, on either device.
        for (KeySym held : {XK_Shift_L, XK_Control_L, XK_Control_R, XK_Alt_L}) {
            const unsigned code = XKeysymToKeycode(m_x.get(), held);
            if (m_handKeyboard)
                XTestFakeDeviceKeyEvent(m_x.get(), m_handKeyboard, code, False, nullptr, 0, CurrentTime);
            XTestFakeKeyEvent(m_x.get(), code, False, CurrentTime);
        }
        XSync(m_x.get(), False);
        for (XDevice* device : {m_handKeyboard, m_xtestKeyboard}) {
            if (device)
                XCloseDevice(m_x.get(), device);
        }
    }

    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_x.get(), XKeysymToKeycode(m_x.get(), keysym), down ? True : False, CurrentTime);
        XSync(m_x.get(), False);
    }

    // A key pressed or let go by the user's hands: the keyboard device, not XTest's.
    void handKey(KeySym keysym, bool down)
    {
        XTestFakeDeviceKeyEvent(m_x.get(), m_handKeyboard, XKeysymToKeycode(m_x.get(), keysym), down ? True : False,
                                nullptr, 0, CurrentTime);
        XSync(m_x.get(), False);
    }

    // The keys down on the device XTest types through.
    std::vector<int> keysDownOnXTest()
    {
        std::vector<int> down;
        XDeviceState* state = XQueryDeviceState(m_x.get(), m_xtestKeyboard);
        if (!state)
            return {-1};
        XInputClass* info = state->data;
        for (int i = 0; i < state->num_classes; ++i) {
            if (info->c_class == KeyClass) {
                const auto* keys = reinterpret_cast<const XKeyState*>(info);
                for (int code = 8; code < 256; ++code) {
                    if (keys->keys[code / 8] & (1 << (code % 8)))
                        down.push_back(code);
                }
            }
            info = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(info) + info->length);
        }
        XFreeDeviceState(state);
        return down;
    }

    // Whether applications see `code` down: the core keyboard's state.
    bool seenDown(int code)
    {
        char keys[32] = {};
        XQueryKeymap(m_x.get(), keys);
        return keys[code / 8] & (1 << (code % 8));
    }

    // The raw key events that arrived, up to and including the release of `last` (false when
    // it did not come in time).
    bool readUntilRelease(int last, std::vector<KeyEvent>& events)
    {
        const QDeadlineTimer deadline(10s);
        for (;;) {
            while (XPending(m_x.get()) > 0) {
                XEvent event;
                XNextEvent(m_x.get(), &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != m_xinput || !XGetEventData(m_x.get(), cookie))
                    continue;
                const KeyEvent got{static_cast<const XIRawEvent*>(cookie->data)->detail, cookie->evtype == XI_RawKeyPress};
                XFreeEventData(m_x.get(), cookie);
                events.push_back(got);
                if (got == KeyEvent{last, false})
                    return true;
            }
            if (deadline.hasExpired())
                return false;
            pollfd descriptor{ConnectionNumber(m_x.get()), POLLIN, 0};
            ::poll(&descriptor, 1, 50);
        }
    }

    // Events of the shortcut: from the synthesizer's V release on, plus a letter of ours as a
    // fence, so that whatever the synthesizer sent after V has arrived too.
    std::vector<KeyEvent> shortcutEvents(std::vector<KeyEvent> events, int last = 0)
    {
        if (!readUntilRelease(last ? last : v, events))
            return events;
        return fencedEvents(std::move(events));
    }

    // The events up to a letter of ours, sent now, without it.
    std::vector<KeyEvent> fencedEvents(std::vector<KeyEvent> events)
    {
        const int fence = XKeysymToKeycode(m_x.get(), XK_z);
        key(XK_z, true);
        key(XK_z, false);
        EXPECT_TRUE(readUntilRelease(fence, events));
        std::erase_if(events, [&](const KeyEvent& e) { return e.first == fence; });
        return events;
    }

    QByteArray display;
    int control = 0;
    int v = 0;
    std::unique_ptr<Display, DisplayCloser> m_x;
    int m_xinput = 0;
    XDevice* m_handKeyboard = nullptr;
    XDevice* m_xtestKeyboard = nullptr;
};

TEST_F(KeySynthesizerTest, controlVIsPressedAndReleasedInOrder)
{
    XTestKeySynthesizer keys(display, &clock);
    run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
    EXPECT_EQ(shortcutEvents({}), (std::vector<KeyEvent>{{control, true}, {v, true}, {v, false}, {control, false}}));
}

// Held through a paste and let go after it: while the hand holds the key the application sees
// it down again, and once the hand lets go nothing of it stays on the XTest device, so that the
// next paste is exactly its chord (a Control left there turned the next chord's Control into a
// repeat that the server drops, and the paste into a plain "v").
TEST_F(KeySynthesizerTest, aModifierHeldThroughAPasteIsLetGoWithTheHandAndTheNextPasteIsExactlyItsChord)
{
    const std::vector<KeyEvent> chord{{control, true}, {v, true}, {v, false}, {control, false}};
    for (KeySym held : {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Control_R}) {
        SCOPED_TRACE(XKeysymToString(held));
        const int code = XKeysymToKeycode(m_x.get(), held);
        XTestKeySynthesizer keys(display, &clock);
        handKey(held, true);
        run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
        std::vector<KeyEvent> expected{{code, true}, {code, false}};
        expected.insert(expected.end(), chord.begin(), chord.end());
        expected.push_back({code, true});
        EXPECT_EQ(shortcutEvents({}), expected);
        EXPECT_TRUE(seenDown(code));

        handKey(held, false);
        for (int step = 0; step < 10; ++step)
            advance(10ms);
        EXPECT_EQ(keysDownOnXTest(), std::vector<int>{});
        EXPECT_FALSE(seenDown(code));
        fencedEvents({});

        run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
        EXPECT_EQ(shortcutEvents({}), chord);
    }
}

// A modifier down only on the XTest device: pressed there by another program, or left by a hand
// that let go between the synthesizer's look at the keyboard and its keys. The chord goes
// without it and nothing presses it again, since no hand holds it.
TEST_F(KeySynthesizerTest, aModifierNoHandHoldsIsNotPressedAgain)
{
    for (KeySym held : {XK_Control_L, XK_Shift_L, XK_Alt_L}) {
        SCOPED_TRACE(XKeysymToString(held));
        const int code = XKeysymToKeycode(m_x.get(), held);
        XTestKeySynthesizer keys(display, &clock);
        key(held, true);
        run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
        const std::vector<KeyEvent> expected{{code, true}, {code, false}, {control, true},
                                             {v, true},    {v, false},    {control, false}};
        EXPECT_EQ(shortcutEvents({}), expected);
        EXPECT_EQ(keysDownOnXTest(), std::vector<int>{});
        EXPECT_FALSE(seenDown(code));
    }
}

// The synthesizer's end (quitting with a hand still on the key) leaves nothing of its own down
// on the XTest device, where the next program to type through it would find it.
TEST_F(KeySynthesizerTest, aHoldPressedAgainForTheHandIsLetGoWhenTheSynthesizerEnds)
{
    {
        XTestKeySynthesizer keys(display, &clock);
        handKey(XK_Shift_L, true);
        run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
        EXPECT_NE(keysDownOnXTest(), std::vector<int>{});
    }
    EXPECT_EQ(keysDownOnXTest(), std::vector<int>{});
    // Its follower of the hand, cancelled, ends once the main actor runs it.
    drain();
}

TEST_F(KeySynthesizerTest, aTerminalGetsItsOwnPasteKey)
{
    struct Case {
        const char* name;
        const char* className;
        KeySym keysym;
        std::vector<KeySym> modifiers;
    };
    const Case cases[] = {
        {"xterm", "XTerm", XK_Insert, {XK_Shift_L}},
        {"gnome-terminal-server", "Gnome-terminal", XK_v, {XK_Control_L, XK_Shift_L}},
        {"konsole", "konsole", XK_v, {XK_Control_L, XK_Shift_L}},
        {"xfce4-terminal", "Xfce4-terminal", XK_v, {XK_Control_L, XK_Shift_L}},
        {"Alacritty", "Alacritty", XK_v, {XK_Control_L, XK_Shift_L}},
        {"kitty", "kitty", XK_v, {XK_Control_L, XK_Shift_L}},
        {"Navigator", "firefox", XK_v, {XK_Control_L}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Display* x = m_x.get();
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 40, 40, 0, 0, 0);
        XClassHint hint{const_cast<char*>(c.name), const_cast<char*>(c.className)};
        XSetClassHint(x, window, &hint);
        // The focus is on a child of the window with the class, as in most toolkits.
        const Window child = XCreateSimpleWindow(x, window, 0, 0, 20, 20, 0, 0, 0);
        XMapWindow(x, child);
        XMapWindow(x, window);
        XSync(x, False);
        XSetInputFocus(x, child, RevertToPointerRoot, CurrentTime);
        XSync(x, False);

        XTestKeySynthesizer keys(display, &clock);
        run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
        std::vector<KeyEvent> expected;
        for (KeySym modifier : c.modifiers)
            expected.push_back({XKeysymToKeycode(x, modifier), true});
        const int last = XKeysymToKeycode(x, c.keysym);
        expected.push_back({last, true});
        expected.push_back({last, false});
        for (auto it = c.modifiers.rbegin(); it != c.modifiers.rend(); ++it)
            expected.push_back({XKeysymToKeycode(x, *it), false});
        EXPECT_EQ(shortcutEvents({}, last), expected);

        XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
        XDestroyWindow(x, window);
        XSync(x, False);
    }
}

TEST_F(KeySynthesizerTest, anotherClientsKeyboardGrabGetsNoKey)
{
    test::KeyboardGrabber grabber(display);
    ASSERT_TRUE(grabber.grabbed());
    XTestKeySynthesizer keys(display, &clock);
    auto handle = spawn(executor, keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
    drain();
    for (int step = 0; step < 100 && !handle.isFinished(); ++step)
        advance(10ms);
    ASSERT_TRUE(handle.isFinished());
    // Raw events reach us under the grab: the fence arrives, and nothing before it.
    EXPECT_EQ(fencedEvents({}), std::vector<KeyEvent>{});
}

// The push-to-talk key held: the keyboard itself is free, and the paste still waits for the
// release, so that the held key never joins the chord.
TEST_F(KeySynthesizerTest, aHeldPushToTalkKeyIsWaitedOut)
{
    ownKeyboardGrabActive() = true;
    XTestKeySynthesizer keys(display, &clock);
    auto handle = spawn(executor, keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
    drain();
    for (int step = 0; step < 100; ++step)
        advance(10ms);
    EXPECT_FALSE(handle.isFinished());
    ownKeyboardGrabActive() = false;
    for (int step = 0; step < 100 && !handle.isFinished(); ++step)
        advance(10ms);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(shortcutEvents({}), (std::vector<KeyEvent>{{control, true}, {v, true}, {v, false}, {control, false}}));
}

TEST_F(KeySynthesizerTest, aGrabOfOurOwnIsWaitedOut)
{
    test::KeyboardGrabber grabber(display);
    ASSERT_TRUE(grabber.grabbed());
    ownKeyboardGrabActive() = true;
    XTestKeySynthesizer keys(display, &clock);
    auto handle = spawn(executor, keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
    drain();
    for (int step = 0; step < 100; ++step)
        advance(10ms);
    EXPECT_FALSE(handle.isFinished());
    grabber.release();
    ownKeyboardGrabActive() = false;
    for (int step = 0; step < 100 && !handle.isFinished(); ++step)
        advance(10ms);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(shortcutEvents({}), (std::vector<KeyEvent>{{control, true}, {v, true}, {v, false}, {control, false}}));
}

} // namespace
} // namespace zelk
