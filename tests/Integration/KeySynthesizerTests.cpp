// The paste shortcut through XTest on the Xvfb fixture, watched as XInput2 raw key events:
// which keys it presses, for which window, around which held modifiers, and under whose grab.

#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"

#include "Platform/X11/OwnKeyboardGrab.h"
#include "RuntimeFixture.h"
#include "TestServices.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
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
    }

    void TearDown() override
    {
        // Leave no key of ours down for the next test.
        for (KeySym held : {XK_Shift_L, XK_Control_R, XK_Alt_L})
            XTestFakeKeyEvent(m_x.get(), XKeysymToKeycode(m_x.get(), held), False, CurrentTime);
        XSync(m_x.get(), False);
    }

    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_x.get(), XKeysymToKeycode(m_x.get(), keysym), down ? True : False, CurrentTime);
        XSync(m_x.get(), False);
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
};

TEST_F(KeySynthesizerTest, controlVIsPressedAndReleasedInOrder)
{
    XTestKeySynthesizer keys(display, &clock);
    run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
    EXPECT_EQ(shortcutEvents({}), (std::vector<KeyEvent>{{control, true}, {v, true}, {v, false}, {control, false}}));
}

TEST_F(KeySynthesizerTest, modifiersTheUserHoldsAreLetGoAroundTheChordAndPressedAgain)
{
    for (KeySym held : {XK_Shift_L, XK_Alt_L, XK_Control_R}) {
        SCOPED_TRACE(XKeysymToString(held));
        const int code = XKeysymToKeycode(m_x.get(), held);
        XTestKeySynthesizer keys(display, &clock);
        key(held, true);
        run(keys.postPasteShortcut(KeySynthesizer::kAnyTarget));
        EXPECT_EQ(shortcutEvents({}), (std::vector<KeyEvent>{{code, true},
                                                             {code, false},
                                                             {control, true},
                                                             {v, true},
                                                             {v, false},
                                                             {control, false},
                                                             {code, true}}));
        key(held, false);
        std::vector<KeyEvent> released;
        readUntilRelease(code, released);
    }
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

// Another client holding the keyboard, in a process of its own.
class KeyboardGrabber {
public:
    explicit KeyboardGrabber(const QByteArray& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral("-c"),
                         QStringLiteral("import ctypes, sys\n"
                                        "x = ctypes.CDLL('libX11.so.6')\n"
                                        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                                        "x.XDefaultRootWindow.restype = ctypes.c_ulong\n"
                                        "d = ctypes.c_void_p(x.XOpenDisplay(None))\n"
                                        "root = ctypes.c_ulong(x.XDefaultRootWindow(d))\n"
                                        "print(x.XGrabKeyboard(d, root, 1, 1, 1, 0), flush=True)\n"
                                        "x.XSync(d, 0)\n"
                                        "sys.stdin.read()\n")});
    }
    ~KeyboardGrabber() { release(); }

    // Whether the grab holds.
    bool grabbed()
    {
        return m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "0";
    }
    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

TEST_F(KeySynthesizerTest, anotherClientsKeyboardGrabGetsNoKey)
{
    KeyboardGrabber grabber(display);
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
    KeyboardGrabber grabber(display);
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
