// The key monitor over the X11 tap on the Xvfb fixture, with a window of another process
// holding the focus: which key events are reported, and which reach the window.

#include "ZELK/Core/HotkeyMonitor.h"

#include "FakeWorkspace.h"
#include "FocusWindowProcess.h"
#include "Platform/EventTap/X11EventTap.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QProcess>

#include <memory>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// kXF86Fn (the header spells it through a macro it does not define for us).
constexpr KeySym kXF86Fn = 0x10081D0;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class HotkeyTapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_displayName = test::serviceAddress(QStringLiteral("xvfb"));
        ASSERT_FALSE(m_displayName.isEmpty()) << "the xvfb fixture published no display";
        m_display.reset(XOpenDisplay(m_displayName.constData()));
        ASSERT_TRUE(m_display);
        monitor.setOnPress([this] { ++presses; });
        monitor.setOnRelease([this] { ++releases; });
        ASSERT_TRUE(window.start({QStringLiteral("hotkey target"), QString()})) << window.errors().toStdString();
    }

    int code(KeySym keysym) { return XKeysymToKeycode(m_display.get(), keysym); }

    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_display.get(), unsigned(code(keysym)), down ? True : False, CurrentTime);
        XFlush(m_display.get());
    }

    // Presses and releases a letter and waits until the window has both: everything sent
    // before it has been delivered (or kept back) by then.
    void fence()
    {
        key(XK_z, true);
        key(XK_z, false);
        ASSERT_TRUE(window.awaitKeyEvent(keyLine("release", XK_z)));
    }

    QByteArray keyLine(const char* kind, KeySym keysym) { return codeLine(kind, code(keysym)); }
    static QByteArray codeLine(const char* kind, int keycode)
    {
        return "key " + QByteArray(kind) + ' ' + QByteArray::number(keycode);
    }

    bool windowSaw(int keycode)
    {
        const QList<QByteArray> events = window.keyEvents();
        return events.contains(codeLine("press", keycode)) || events.contains(codeLine("release", keycode));
    }

    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::FakeWorkspace workspace;
    QByteArray m_displayName;
    HotkeyMonitor monitor{[this] { return std::make_unique<X11EventTap>(m_displayName); }, workspace};
    int presses = 0;
    int releases = 0;
    std::unique_ptr<Display, DisplayCloser> m_display;
    test::FocusWindowProcess window;
};

TEST_F(HotkeyTapTest, rightAltIsReportedOnceEachWayAndKeptFromTheFocusedWindow)
{
    monitor.setKey(PushToTalkKey::rightOption);
    ASSERT_TRUE(monitor.start());
    key(XK_Alt_R, true);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    key(XK_Alt_R, false);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
    fence();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(windowSaw(code(XK_Alt_R))) << window.keyEvents().join('\n').toStdString();
}

TEST_F(HotkeyTapTest, leftAltReachesTheWindowAndIsNotReported)
{
    ASSERT_TRUE(monitor.start());
    key(XK_Alt_L, true);
    key(XK_Alt_L, false);
    EXPECT_TRUE(window.awaitKeyEvent(keyLine("press", XK_Alt_L)));
    EXPECT_TRUE(window.awaitKeyEvent(keyLine("release", XK_Alt_L)));
    fence();
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(releases, 0);
}

TEST_F(HotkeyTapTest, aLetterTypedDuringAHoldReachesTheWindow)
{
    ASSERT_TRUE(monitor.start());
    key(XK_Alt_R, true);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    key(XK_a, true);
    key(XK_a, false);
    EXPECT_TRUE(window.awaitKeyEvent(keyLine("press", XK_a)));
    EXPECT_TRUE(window.awaitKeyEvent(keyLine("release", XK_a)));
    key(XK_Alt_R, false);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
    fence();
    EXPECT_EQ(presses, 1);
    // The hold's press was kept from the window.
    EXPECT_FALSE(window.keyEvents().contains(keyLine("press", XK_Alt_R)));
}

TEST_F(HotkeyTapTest, theMonitorKeepsNothingBackOnceStopped)
{
    ASSERT_TRUE(monitor.start());
    monitor.stop();
    key(XK_Alt_R, true);
    key(XK_Alt_R, false);
    EXPECT_TRUE(window.awaitKeyEvent(keyLine("release", XK_Alt_R)));
    EXPECT_EQ(presses, 0);
}

TEST_F(HotkeyTapTest, aKeyAnotherProgramHoldsCannotBeArmedUntilItLetsGo)
{
    Display* other = m_display.get();
    const int altR = code(XK_Alt_R);
    XGrabKey(other, altR, AnyModifier, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    X11EventTap probe(m_displayName);
    EXPECT_FALSE(probe.canCreate(PushToTalkKey(PushToTalkKey::rightOption).keyCode(), true));
    EXPECT_FALSE(monitor.start());
    // Watching without holding the key back needs no grab.
    EXPECT_TRUE(probe.canCreate(PushToTalkKey(PushToTalkKey::rightOption).keyCode(), false));

    XUngrabKey(other, altR, AnyModifier, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_TRUE(probe.canCreate(PushToTalkKey(PushToTalkKey::rightOption).keyCode(), true));
    EXPECT_TRUE(monitor.start());
}

// fn exists only where the keymap has XF86Fn; Xvfb's has none until the test maps it.
TEST_F(HotkeyTapTest, fnIsArmableOnlyWhereMappedAndAlwaysReachesTheWindow)
{
    Display* display = m_display.get();
    monitor.setKey(PushToTalkKey::fn);
    X11EventTap probe(m_displayName);
    ASSERT_EQ(code(kXF86Fn), 0) << "the fixture's keymap already has XF86Fn";
    EXPECT_FALSE(probe.canCreate(PushToTalkKey(PushToTalkKey::fn).keyCode(), false));
    EXPECT_FALSE(monitor.start());

    // Put XF86Fn on a key code that carries nothing.
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int freeCode = 0;
    for (int c = maxCode; c >= minCode && freeCode == 0; --c) {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, KeyCode(c), 1, &perCode);
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && syms[i] == NoSymbol;
        XFree(syms);
        if (empty)
            freeCode = c;
    }
    ASSERT_NE(freeCode, 0);
    KeySym fn = kXF86Fn;
    XChangeKeyboardMapping(display, freeCode, 1, &fn, 1);
    XSync(display, False);
    struct Unmap {
        Display* display;
        int code;
        ~Unmap()
        {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, code, 1, &none, 1);
            XSync(display, False);
        }
    } unmap{display, freeCode};

    EXPECT_TRUE(probe.canCreate(PushToTalkKey(PushToTalkKey::fn).keyCode(), false));
    ASSERT_TRUE(monitor.start());
    XTestFakeKeyEvent(display, unsigned(freeCode), True, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    XTestFakeKeyEvent(display, unsigned(freeCode), False, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
    EXPECT_TRUE(window.awaitKeyEvent(codeLine("press", freeCode)));
    EXPECT_TRUE(window.awaitKeyEvent(codeLine("release", freeCode)));
}

// An X server of the test's own, which it can take away and bring back.
class OwnServer {
public:
    ~OwnServer() { stop(); }

    // Starts Xvfb on `display` (":N"), or on a free display when empty; false when it fails.
    bool start(const QByteArray& display = {})
    {
        QStringList arguments{QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")};
        if (display.isEmpty())
            arguments << QStringLiteral("-displayfd") << QStringLiteral("1");
        else
            arguments.prepend(QString::fromUtf8(display));
        m_server.start(QStringLiteral("Xvfb"), arguments);
        if (!m_server.waitForStarted(10000))
            return false;
        if (display.isEmpty()) {
            if (!test::spinUntil([&] { return m_server.canReadLine(); }, 30s))
                return false;
            m_display = ':' + m_server.readLine().trimmed();
        } else {
            m_display = display;
        }
        return test::spinUntil(
            [&] {
                Display* probe = XOpenDisplay(m_display.constData());
                if (probe)
                    XCloseDisplay(probe);
                return probe != nullptr;
            },
            30s);
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(10000);
        }
    }

    const QByteArray& display() const { return m_display; }

private:
    QProcess m_server;
    QByteArray m_display;
};

TEST(HotkeyTapConnectionTest, aLostConnectionIsOpenedAgainOnceTheServerIsBack)
{
    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::FakeWorkspace workspace;
    OwnServer server;
    ASSERT_TRUE(server.start());
    const QByteArray display = server.display();
    HotkeyMonitor monitor([&] { return std::make_unique<X11EventTap>(display); }, workspace);
    int presses = 0;
    monitor.setOnPress([&] { ++presses; });
    ASSERT_TRUE(monitor.start());

    server.stop();
    // The tap notices on its own; give it the chance before the server returns.
    test::spinUntil([] { return false; }, 200ms);
    ASSERT_TRUE(server.start(display));

    std::unique_ptr<Display, DisplayCloser> keyboard(XOpenDisplay(display.constData()));
    ASSERT_TRUE(keyboard);
    const unsigned altR = XKeysymToKeycode(keyboard.get(), XK_Alt_R);
    // The tap retries once a second; press until a press is seen.
    EXPECT_TRUE(test::spinUntil(
        [&] {
            XTestFakeKeyEvent(keyboard.get(), altR, True, CurrentTime);
            XTestFakeKeyEvent(keyboard.get(), altR, False, CurrentTime);
            XFlush(keyboard.get());
            return test::spinUntil([&] { return presses > 0; }, 100ms);
        },
        20s));
}

} // namespace
} // namespace zelk
