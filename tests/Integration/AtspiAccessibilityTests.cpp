// The accessibility layer over AT-SPI against windows of another process on the Xvfb fixture,
// with the AT-SPI fixture's accessibility on: which focused fields may be written, and that
// the injector writes only those, also into a GTK field right after the key's hold.

#include "Platform/Accessibility/AtspiAccessibility.h"

#include "FakeTextLayers.h"
#include "FocusWindowProcess.h"
#include "LogCapture.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "TestServices.h"
#include "ZELK/Core/TextInjector.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>

namespace zelk {
namespace {

using namespace std::chrono_literals;

struct FieldCase {
    const char* name;
    QStringList arguments;
    bool settable;
    QString textAfterInsert;
};

void PrintTo(const FieldCase& field, std::ostream* out)
{
    *out << field.name;
}

// Insertion through the real accessibility bus into a window of another process, with the
// paste's layers faked.
struct InsertionIntoAWindow {
    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;
    AtspiAccessibility accessibility{QDBusConnection::sessionBus()};
    test::FakePasteboard pasteboard;
    test::FakeKeySynthesizer keys{pasteboard};
    TextInjector injector{accessibility, pasteboard, keys, RealClock::shared()};
    test::FocusWindowProcess window;
};

class AtspiFieldTest : public ::testing::TestWithParam<FieldCase>, protected InsertionIntoAWindow {};

TEST_P(AtspiFieldTest, onlyAFieldThatMayBeEditedIsWritten)
{
    const FieldCase& c = GetParam();
    ASSERT_FALSE(test::serviceAddress(QStringLiteral("atspi")).isEmpty());
    ASSERT_TRUE(window.start(c.arguments)) << window.errors().toStdString();
    ASSERT_EQ(window.command("select 6 5"), "selected");
    std::shared_ptr<AccessibleElement> element;
    ASSERT_TRUE(test::spinUntil([&] { return (element = accessibility.focusedElement()) != nullptr; }, 30s));
    EXPECT_EQ(accessibility.isSelectedTextSettable(*element), c.settable);

    log.clear();
    injector.insert(QStringLiteral("there"));
    ASSERT_TRUE(test::spinUntil([&] { return injector.pastesInFlight() == 0; }, 10s));
    EXPECT_EQ(window.text(), c.textAfterInsert);
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(log.lines().first().startsWith(QStringLiteral("inject info: inserted via AX")), c.settable)
        << log.lines().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AtspiFieldTest,
    ::testing::Values(FieldCase{"editable",
                                {QStringLiteral("editable field"), QStringLiteral("Hello world!")},
                                true,
                                QStringLiteral("Hello there!")},
                      // Qt reports a read-only line edit as editable too.
                      FieldCase{"readOnly",
                                {QStringLiteral("--read-only"), QStringLiteral("read-only field"),
                                 QStringLiteral("Hello world!")},
                                false,
                                QStringLiteral("Hello world!")}),
    [](const auto& info) { return std::string(info.param.name); });

// The paste key of a terminal differs: the focus counts as in a terminal by the role of the
// focused element, whatever else the window offers.
class AtspiFocusRoleTest : public ::testing::Test, protected InsertionIntoAWindow {};

TEST_F(AtspiFocusRoleTest, onlyAFocusedTerminalCountsAsOne)
{
    ASSERT_FALSE(test::serviceAddress(QStringLiteral("atspi")).isEmpty());
    struct Case {
        const char* name;
        QStringList arguments;
        bool terminal;
    };
    const Case cases[] = {
        {"terminal", {QStringLiteral("--terminal"), QStringLiteral("terminal widget")}, true},
        {"plain widget", {QStringLiteral("--plain"), QStringLiteral("plain widget")}, false},
        {"line edit", {QStringLiteral("line edit"), QStringLiteral("Hello")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FocusWindowProcess focused;
        ASSERT_TRUE(focused.start(c.arguments)) << focused.errors().toStdString();
        ASSERT_TRUE(test::spinUntil([&] { return accessibility.focusedElement() != nullptr; }, 30s));
        EXPECT_EQ(accessibility.focusIsInTerminal(), c.terminal);
    }
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// GTK takes its accessible focus away while another client grabs the keyboard (as our key's
// grab does during a hold) and tells it back only a moment after the grab ends: the field is
// still the one written right after the hold.
class AtspiGtkFieldTest : public ::testing::Test, protected InsertionIntoAWindow {};

TEST_F(AtspiGtkFieldTest, aFieldThatDroppedItsFocusDuringAHoldIsWrittenRightAfterIt)
{
    ASSERT_TRUE(window.start({QStringLiteral("gtk field"), QString()}, QStringLiteral(ZELK_GTK_FOCUS_WINDOW)))
        << window.errors().toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return accessibility.focusedElement() != nullptr; }, 30s));
    const std::unique_ptr<Display, DisplayCloser> display(
        XOpenDisplay(test::serviceAddress(QStringLiteral("xvfb")).constData()));
    ASSERT_TRUE(display);

    const QString texts[] = {QStringLiteral("one "), QStringLiteral("two "), QStringLiteral("three "), QStringLiteral("four ")};
    QString expected;
    for (const QString& text : texts) {
        Display* x = display.get();
        ASSERT_EQ(XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        XSync(x, False);
        // The hold lasts a moment, long enough for the window to drop its focus.
        test::spinUntil([] { return false; }, 100ms);
        XUngrabKeyboard(x, CurrentTime);
        XSync(x, False);
        log.clear();
        injector.insert(text);
        expected += text;
        EXPECT_TRUE(window.awaitChange(expected));
        ASSERT_FALSE(log.lines().isEmpty());
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("inject info: inserted via AX")))
            << log.lines().join(u'\n').toStdString();
        EXPECT_TRUE(keys.pastedTexts.isEmpty());
    }
}

} // namespace
} // namespace zelk
