// The Xvfb fixture carries what the key tap and the key synthesizer stand on: a key pressed
// through XTest reaches a client as an XInput2 raw event with the same key code.

#include "TestServices.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <poll.h>

namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Reads events until a raw event of `type` for `keyCode` arrives (true) or `timeout` passes.
// Events for other keys are skipped: other tests may share the display.
bool awaitRawKey(Display* display, int xinputOpcode, int type, int keyCode,
                 std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xinputOpcode
                || !XGetEventData(display, cookie))
                continue;
            const bool match = cookie->evtype == type
                && static_cast<const XIRawEvent*>(cookie->data)->detail == keyCode;
            XFreeEventData(display, cookie);
            if (match)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
    }
}

struct KeyCase {
    const char* name;
    KeySym keysym;
};

void PrintTo(const KeyCase& key, std::ostream* out)
{
    *out << key.name;
}

class XInputService : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override
    {
        const QByteArray name = zelk::test::serviceAddress(QStringLiteral("xvfb"));
        ASSERT_FALSE(name.isEmpty()) << "the xvfb fixture published no display";
        m_display.reset(XOpenDisplay(name.constData()));
        ASSERT_TRUE(m_display) << "cannot open the fixture's display " << name.constData();

        int event = 0;
        int error = 0;
        ASSERT_TRUE(XQueryExtension(m_display.get(), "XInputExtension", &m_xinputOpcode, &event,
                                    &error))
            << "the display has no XInput extension";
        int major = 2;
        int minor = 2;
        ASSERT_EQ(XIQueryVersion(m_display.get(), &major, &minor), Success)
            << "the display offers XInput " << major << "." << minor << ", not 2.2";
        int eventBase = 0;
        int errorBase = 0;
        ASSERT_TRUE(XTestQueryExtension(m_display.get(), &eventBase, &errorBase, &major, &minor))
            << "the display has no XTest extension";

        // Raw events are delivered only to the root window, whoever has the focus.
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
        XISelectEvents(m_display.get(), DefaultRootWindow(m_display.get()), &eventMask, 1);
        XSync(m_display.get(), False);
    }

    DisplayPtr m_display;
    int m_xinputOpcode = 0;
};

TEST_P(XInputService, fakeKeyArrivesAsRawEventsWithItsKeyCode)
{
    Display* display = m_display.get();
    const int keyCode = XKeysymToKeycode(display, GetParam().keysym);
    ASSERT_NE(keyCode, 0) << "the fixture's keyboard map has no " << GetParam().name;

    XTestFakeKeyEvent(display, unsigned(keyCode), True, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(awaitRawKey(display, m_xinputOpcode, XI_RawKeyPress, keyCode, 10s))
        << "no raw press of key code " << keyCode;

    XTestFakeKeyEvent(display, unsigned(keyCode), False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(awaitRawKey(display, m_xinputOpcode, XI_RawKeyRelease, keyCode, 10s))
        << "no raw release of key code " << keyCode;
}

// A letter, and modifiers like the ones that serve as push-to-talk keys.
INSTANTIATE_TEST_SUITE_P(Keys, XInputService,
                         ::testing::Values(KeyCase{"a", XK_a}, KeyCase{"Shift_L", XK_Shift_L},
                                           KeyCase{"Control_R", XK_Control_R},
                                           KeyCase{"Alt_R", XK_Alt_R}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
