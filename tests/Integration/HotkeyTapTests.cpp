// The key monitor over the X11 tap on the Xvfb fixture, with a window of another process
// holding the focus: which key events are reported, and which reach the window.

#include "ZELK/Core/HotkeyMonitor.h"

#include "FakeWorkspace.h"
#include "FocusWindowProcess.h"
#include "Platform/EventTap/X11EventTap.h"
#include "Platform/X11/OwnKeyboardGrab.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "ProcessSignal.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib's macros must come after GoogleTest.
#include "KeyboardDevice.h"

#include <QProcess>

#include <memory>
#include <optional>
#include <thread>

#include <time.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// kXF86Fn (the header spells it through a macro it does not define for us).
constexpr KeySym kXF86Fn = 0x10081D0;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Puts `keysym` on a key code that carries nothing, for the object's lifetime (code 0 when
// the keymap has no free code).
struct MappedKey {
    MappedKey(Display* display, KeySym keysym)
        : display(display)
    {
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        for (int c = maxCode; c >= minCode && code == 0; --c) {
            int perCode = 0;
            KeySym* syms = XGetKeyboardMapping(display, KeyCode(c), 1, &perCode);
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && syms[i] == NoSymbol;
            XFree(syms);
            if (empty)
                code = c;
        }
        if (code == 0)
            return;
        XChangeKeyboardMapping(display, code, 1, &keysym, 1);
        XSync(display, False);
    }
    ~MappedKey()
    {
        if (code == 0)
            return;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, code, 1, &none, 1);
        XSync(display, False);
    }
    MappedKey(const MappedKey&) = delete;
    MappedKey& operator=(const MappedKey&) = delete;

    Display* display;
    int code = 0;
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
        monitor.setOnChord([this] { ++chords; });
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

    // Whether the window's process holds its grab of the keyboard by now (its requests and
    // ours reach the server on different connections).
    bool anotherClientGrabsKeyboard()
    {
        Display* display = m_display.get();
        const int status =
            XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return status == AlreadyGrabbed;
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
    int chords = 0;
    std::unique_ptr<Display, DisplayCloser> m_display;
    test::FocusWindowProcess window;
};

// The press is consumed; the release, after the keyboard was handed back at once, may reach
// the window.
TEST_F(HotkeyTapTest, rightAltIsReportedOnceEachWayAndItsPressKeptFromTheFocusedWindow)
{
    monitor.setKey(PushToTalkKey::rightOption);
    ASSERT_TRUE(monitor.start());
    key(XK_Alt_R, true);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    // The keyboard went back at once, but the key is ours while held: a paste waits for it.
    EXPECT_FALSE(anotherClientGrabsKeyboard());
    EXPECT_TRUE(ownKeyboardGrabActive().load());
    key(XK_Alt_R, false);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
    EXPECT_FALSE(ownKeyboardGrabActive().load());
    fence();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(chords, 0);
    EXPECT_FALSE(window.keyEvents().contains(keyLine("press", XK_Alt_R))) << window.keyEvents().join('\n').toStdString();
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
    EXPECT_EQ(chords, 1);
    // The hold's press was kept from the window.
    EXPECT_FALSE(window.keyEvents().contains(keyLine("press", XK_Alt_R)));
}

// Under a layout whose right Alt is AltGr, typed on the keyboard device as a user would: a
// plain hold is the push-to-talk key; a hold with another key types that key's third-level
// character into the window and is reported as a chord, its press still kept from the window.
TEST_F(HotkeyTapTest, underAnAltGrLayoutAChordTypesItsCharacterAndIsReportedAsOne)
{
    const test::KeyboardLayout layout(m_displayName, QStringLiteral("de"));
    ASSERT_TRUE(layout);
    const int altGr = layout.code(XK_ISO_Level3_Shift);
    const int q = layout.code(XK_q);
    ASSERT_NE(altGr, 0);
    ASSERT_NE(q, 0);
    test::KeyboardDevice keyboard(m_display.get());
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(monitor.start());

    keyboard.key(altGr, true);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    keyboard.key(altGr, false);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
    EXPECT_EQ(chords, 0) << "a plain hold";

    keyboard.key(altGr, true);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 2; }, 10s));
    keyboard.key(q, true);
    keyboard.key(q, false);
    keyboard.key(altGr, false);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 2; }, 10s));
    EXPECT_EQ(chords, 1);
    EXPECT_TRUE(window.awaitKeyEvent(codeLine("press", q)));
    EXPECT_TRUE(test::spinUntil([&] { return window.text() == QStringLiteral("@"); }, 10s))
        << "the window holds \"" << window.text().toStdString() << '"';
    EXPECT_FALSE(window.keyEvents().contains(codeLine("press", altGr))) << window.keyEvents().join('\n').toStdString();
}

// The grab never waits for our process: with the tap's process stopped, a press and release of
// right Alt leaves the keyboard working, and the next key reaches the focused window.
TEST_F(HotkeyTapTest, aStoppedTapNeverFreezesTheKeyboard)
{
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(m_displayName));
    holder.setProcessEnvironment(environment);
    holder.start(QStringLiteral(ZELK_TEST_TAP_HOLDER), {});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(test::spinUntil([&] { return holder.canReadLine(); }, 10s));
    ASSERT_EQ(holder.readLine().trimmed(), "armed");
    // Whatever happens below, the holder goes on and ends, so that its grab ends with it.
    struct Resume {
        QProcess& process;
        ~Resume()
        {
            test::sendSignal(process, SIGCONT);
            process.kill();
            process.waitForFinished(10000);
        }
    } resume{holder};

    test::KeyboardDevice keyboard(m_display.get());
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(test::sendSignal(holder, SIGSTOP));
    keyboard.key(code(XK_Alt_R), true);
    keyboard.key(code(XK_Alt_R), false);
    keyboard.key(code(XK_a), true);
    keyboard.key(code(XK_a), false);
    EXPECT_TRUE(window.awaitKeyEvent(keyLine("press", XK_a), 5s)) << window.keyEvents().join('\n').toStdString();
    EXPECT_TRUE(window.awaitKeyEvent(keyLine("release", XK_a), 5s));
    EXPECT_FALSE(window.keyEvents().contains(keyLine("press", XK_Alt_R))) << "the stopped tap's key was not held back";
}

qint64 monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TEST_F(HotkeyTapTest, aKeyTypedDuringAHoldReachesTheWindowWhileTheMainThreadIsBusy)
{
    ASSERT_TRUE(monitor.start());
    key(XK_Alt_R, true);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    const qint64 sent = monotonicMicroseconds();
    key(XK_a, true);
    // The main thread is busy with other work for a second.
    std::this_thread::sleep_for(1s);
    key(XK_a, false);
    ASSERT_TRUE(window.awaitKeyEvent(keyLine("press", XK_a)));
    const std::optional<qint64> received = window.keyTime(keyLine("press", XK_a));
    ASSERT_TRUE(received);
    EXPECT_LT(*received - sent, 50000) << "microseconds from the key to the window";
    key(XK_Alt_R, false);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
}

TEST_F(HotkeyTapTest, theKeyArmedHereReadsAsArmableWithoutDisturbingTheHold)
{
    ASSERT_TRUE(monitor.start());
    X11EventTap probe(m_displayName);
    EXPECT_TRUE(probe.canCreate(PushToTalkKey(PushToTalkKey::rightOption).keyCode(), true));
    EXPECT_TRUE(probe.canCreate(PushToTalkKey(PushToTalkKey::rightOption).keyCode(), false));
    // A key not armed by us is still asked of the server (the fixture's keymap has no XF86Fn).
    EXPECT_FALSE(probe.canCreate(PushToTalkKey(PushToTalkKey::fn).keyCode(), false));
    key(XK_Alt_R, true);
    ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    key(XK_Alt_R, false);
    ASSERT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
    fence();
    EXPECT_FALSE(window.keyEvents().contains(keyLine("press", XK_Alt_R))) << window.keyEvents().join('\n').toStdString();

    monitor.stop();
    // Once disarmed, the answer is the server's again, and another program's grab shows.
    Display* other = m_display.get();
    XGrabKey(other, code(XK_Alt_R), AnyModifier, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(probe.canCreate(PushToTalkKey(PushToTalkKey::rightOption).keyCode(), true));
    XUngrabKey(other, code(XK_Alt_R), AnyModifier, DefaultRootWindow(other));
    XSync(other, False);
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

    const MappedKey mapped(display, kXF86Fn);
    const int freeCode = mapped.code;
    ASSERT_NE(freeCode, 0);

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

// Keys given one new keysym for the object's lifetime; their own keysyms are put back after.
struct RemappedKeys {
    RemappedKeys(Display* display, const QList<std::pair<int, KeySym>>& keys)
        : display(display)
    {
        for (const auto& [keycode, keysym] : keys) {
            int perCode = 0;
            KeySym* syms = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perCode);
            saved.append({keycode, QList<KeySym>(syms, syms + perCode)});
            XFree(syms);
            KeySym only = keysym;
            XChangeKeyboardMapping(display, keycode, 1, &only, 1);
        }
        XSync(display, False);
    }
    ~RemappedKeys()
    {
        for (auto& [keycode, syms] : saved)
            XChangeKeyboardMapping(display, keycode, int(syms.size()), syms.data(), 1);
        XSync(display, False);
    }
    RemappedKeys(const RemappedKeys&) = delete;
    RemappedKeys& operator=(const RemappedKeys&) = delete;

    Display* display;
    QList<std::pair<int, QList<KeySym>>> saved;
};

// A layout whose right Alt is AltGr (ISO_Level3_Shift, no Alt_R anywhere), with the option
// that makes Left Alt AltGr too: only the right Alt key's own press starts a hold. Neither
// Left Alt, nor the keymap's spare level-three key, nor a key event another client sends
// (rather than types) does.
TEST_F(HotkeyTapTest, onlyTheRightAltKeyItselfStartsAHoldWhereOtherKeysAlsoCarryAltGr)
{
    Display* display = m_display.get();
    const int leftAlt = code(XK_Alt_L);
    const int rightAlt = code(XK_Alt_R);
    const int levelThree = code(XK_ISO_Level3_Shift);
    ASSERT_TRUE(leftAlt && rightAlt && levelThree) << "the fixture's keymap lacks a key this test needs";
    const RemappedKeys altGr(display, {{leftAlt, XK_ISO_Level3_Shift}, {rightAlt, XK_ISO_Level3_Shift}});
    ASSERT_EQ(code(XK_Alt_R), 0);
    monitor.setKey(PushToTalkKey::rightOption);
    ASSERT_TRUE(monitor.start());

    enum class How { typed, sent };
    struct Case {
        const char* name;
        int keycode;
        How how;
        int presses;
    };
    const Case cases[] = {
        {"Left Alt", leftAlt, How::typed, 0},
        {"the level-three key", levelThree, How::typed, 0},
        {"right Alt sent by another client", rightAlt, How::sent, 0},
        {"right Alt", rightAlt, How::typed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presses = 0;
        for (const bool down : {true, false}) {
            if (c.how == How::typed) {
                XTestFakeKeyEvent(display, unsigned(c.keycode), down ? True : False, CurrentTime);
            } else {
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(display, &focus, &revert);
                XEvent event{};
                event.xkey.type = down ? KeyPress : KeyRelease;
                event.xkey.display = display;
                event.xkey.root = DefaultRootWindow(display);
                event.xkey.same_screen = True;
                event.xkey.keycode = unsigned(c.keycode);
                for (const Window target : {DefaultRootWindow(display), focus}) {
                    event.xkey.window = target;
                    XSendEvent(display, target, True, down ? KeyPressMask : KeyReleaseMask, &event);
                }
            }
            XFlush(display);
        }
        // Each keymap change reaches the window's process too; on a loaded machine that takes a
        // while.
        key(XK_z, true);
        key(XK_z, false);
        ASSERT_TRUE(window.awaitKeyEvent(keyLine("release", XK_z), 60s));
        if (c.presses)
            EXPECT_TRUE(test::spinUntil([&] { return presses == c.presses; }, 60s));
        else
            EXPECT_FALSE(test::spinUntil([&] { return presses > 0; }, 200ms)) << "a hold started";
    }
}

// While another client holds an active grab of the whole keyboard, the key is that client's:
// a press begins nothing, held back (Right Alt, under our passive grab) or watched only (fn).
struct GrabCase {
    const char* name;
    PushToTalkKey::Case key;
    KeySym keysym;
};

void PrintTo(const GrabCase& c, std::ostream* out)
{
    *out << c.name;
}

class HotkeyTapGrabTest : public HotkeyTapTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(HotkeyTapGrabTest, aPressUnderAnotherClientsKeyboardGrabBeginsNothing)
{
    const GrabCase& c = GetParam();
    std::optional<MappedKey> mapped;
    if (code(c.keysym) == 0) {
        mapped.emplace(m_display.get(), c.keysym);
        ASSERT_NE(mapped->code, 0);
    }
    const int keycode = mapped ? mapped->code : code(c.keysym);
    auto press = [&](bool down) {
        XTestFakeKeyEvent(m_display.get(), unsigned(keycode), down ? True : False, CurrentTime);
        XFlush(m_display.get());
    };
    monitor.setKey(c.key);
    ASSERT_TRUE(monitor.start());
    ASSERT_EQ(window.command("grab"), "grab");
    ASSERT_TRUE(test::spinUntil([&] { return anotherClientGrabsKeyboard(); }, 10s));

    press(true);
    press(false);
    // The grabbing window has the key, and we nothing.
    EXPECT_TRUE(window.awaitKeyEvent(codeLine("press", keycode)));
    EXPECT_TRUE(window.awaitKeyEvent(codeLine("release", keycode)));
    fence();
    EXPECT_FALSE(test::spinUntil([&] { return presses > 0; }, 200ms));

    // Once it lets go, the key is ours again.
    ASSERT_EQ(window.command("ungrab"), "ungrab");
    ASSERT_TRUE(test::spinUntil([&] { return !anotherClientGrabsKeyboard(); }, 10s));
    press(true);
    EXPECT_TRUE(test::spinUntil([&] { return presses == 1; }, 10s));
    press(false);
    EXPECT_TRUE(test::spinUntil([&] { return releases == 1; }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Keys, HotkeyTapGrabTest,
                         ::testing::Values(GrabCase{"rightAlt", PushToTalkKey::rightOption, XK_Alt_R},
                                           GrabCase{"fn", PushToTalkKey::fn, kXF86Fn}),
                         [](const auto& info) { return std::string(info.param.name); });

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
