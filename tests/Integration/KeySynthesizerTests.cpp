// The paste shortcut through XTest on the Xvfb fixture, watched as XInput2 raw key events:
// which keys it presses, and how it waits for modifiers the user holds.

#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"

#include "RuntimeFixture.h"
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
        for (KeySym held : {XK_Shift_L, XK_Control_R})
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
    std::vector<KeyEvent> shortcutEvents(std::vector<KeyEvent> events)
    {
        if (!readUntilRelease(v, events))
            return events;
        const int fence = XKeysymToKeycode(m_x.get(), XK_z);
        key(XK_z, true);
        key(XK_z, false);
        readUntilRelease(fence, events);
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
    run(keys.postPasteShortcut());
    EXPECT_EQ(shortcutEvents({}), (std::vector<KeyEvent>{{control, true}, {v, true}, {v, false}, {control, false}}));
}

TEST_F(KeySynthesizerTest, aControlKeyTheUserHoldsIsUsedAndLeftAlone)
{
    XTestKeySynthesizer keys(display, &clock);
    key(XK_Control_R, true);
    // A held Control is a held modifier too: the shortcut waits for it first.
    auto handle = spawn(executor, keys.postPasteShortcut());
    drain();
    for (int step = 0; step < 20 && !handle.isFinished(); ++step)
        advance(10ms);
    ASSERT_TRUE(handle.isFinished());
    // The user's own press came first; after it only V.
    const int controlR = XKeysymToKeycode(m_x.get(), XK_Control_R);
    EXPECT_EQ(shortcutEvents({}), (std::vector<KeyEvent>{{controlR, true}, {v, true}, {v, false}}));
}

TEST_F(KeySynthesizerTest, heldModifiersDelayTheShortcutUpTo200ms)
{
    struct Case {
        const char* name;
        Duration releaseAt; // when the user lets Shift go; none within the wait when above 200 ms
        Duration sentAt;    // the first 10 ms check after the release, or the end of the wait
    };
    const Case cases[] = {
        {"released at 100 ms", 100ms, 110ms},
        {"held on", 1s, 200ms},
    };
    const int shift = XKeysymToKeycode(m_x.get(), XK_Shift_L);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XTestKeySynthesizer keys(display, &clock);
        key(XK_Shift_L, true);
        auto handle = spawn(executor, keys.postPasteShortcut());
        drain();
        Duration elapsed{0};
        while (!handle.isFinished() && elapsed < 1s) {
            if (elapsed == c.releaseAt)
                key(XK_Shift_L, false);
            advance(10ms);
            elapsed += 10ms;
        }
        ASSERT_TRUE(handle.isFinished());
        EXPECT_EQ(elapsed, c.sentAt);
        const std::vector<KeyEvent> events = shortcutEvents({});
        EXPECT_NE(std::find(events.begin(), events.end(), KeyEvent{v, true}), events.end());
        // A Shift the user still holds stays down: the synthesizer never releases it.
        if (c.releaseAt > 200ms) {
            EXPECT_EQ(std::count(events.begin(), events.end(), KeyEvent{shift, false}), 0);
            key(XK_Shift_L, false);
        }
    }
}

} // namespace
} // namespace zelk
