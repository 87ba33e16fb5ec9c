// With the AT-SPI fixture (accessibility switched on) and a window on the xcb platform under
// the Xvfb fixture, a Qt line edit that has the focus is what AT-SPI reports as focused:
// the ground of inserting text through accessibility.

#include "AtspiObjects.h"
#include "QtWait.h"
#include "TestServices.h"
#include "WindowProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

using zelk::test::GObjectPtr;
using zelk::test::takeString;

struct FocusedText {
    AtspiRole role = ATSPI_ROLE_INVALID;
    QString name;
    QString text;
};

std::optional<FocusedText> describeIfFocusedText(AtspiAccessible* object)
{
    const AtspiRole role = atspi_accessible_get_role(object, nullptr);
    if (role != ATSPI_ROLE_TEXT && role != ATSPI_ROLE_ENTRY)
        return std::nullopt;
    const GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
        return std::nullopt;
    FocusedText found;
    found.role = role;
    found.name = takeString(atspi_accessible_get_name(object, nullptr));
    const GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (text)
        found.text = takeString(atspi_text_get_text(text.get(), 0, -1, nullptr));
    return found;
}

// Depth-first through an application's objects; the window here is a few levels deep.
std::optional<FocusedText> findFocusedText(AtspiAccessible* object, int depth)
{
    if (auto found = describeIfFocusedText(object))
        return found;
    if (depth == 0)
        return std::nullopt;
    const int children = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < children; ++i) {
        const GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        if (auto found = findFocusedText(child.get(), depth - 1))
            return found;
    }
    return std::nullopt;
}

// The focused text object of the application that process `pid` registered, if any.
std::optional<FocusedText> focusedTextOfProcess(qint64 pid)
{
    const GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    // Ask the applications afresh rather than trust what an earlier look cached.
    atspi_accessible_clear_cache(desktop.get());
    const int applications = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < applications; ++i) {
        const GObjectPtr<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != pid)
            continue;
        if (auto found = findFocusedText(application.get(), 8))
            return found;
    }
    return std::nullopt;
}

class AccessibilityService : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_display = zelk::test::serviceAddress(QStringLiteral("xvfb"));
        m_bus = zelk::test::serviceAddress(QStringLiteral("atspi"));
        ASSERT_FALSE(m_display.isEmpty()) << "the xvfb fixture published no display";
        ASSERT_FALSE(m_bus.isEmpty()) << "the atspi fixture published no session bus";
        ASSERT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        atspi_init();
    }

    void TearDown() override { zelk::test::endWindowProcess(m_window); }

    // Starts the window on the fixtures' display and bus, with nothing but the session's
    // accessibility status to switch Qt's accessibility bridge on.
    void startWindow(const QString& name, const QString& text)
    {
        m_window.setProcessEnvironment(zelk::test::windowEnvironment());
        m_window.setProcessChannelMode(QProcess::SeparateChannels);
        m_window.start(QStringLiteral(ZELK_TEST_FOCUS_WINDOW), {name, text});
    }

    QByteArray m_display;
    QByteArray m_bus;
    QProcess m_window;
};

TEST_F(AccessibilityService, focusedLineEditOnXcbIsTheFocusedAccessibleObject)
{
    const QString name = QStringLiteral("ZELK smoke entry");
    const QString text = QStringLiteral("dictated %1").arg(QCoreApplication::applicationPid());
    startWindow(name, text);
    ASSERT_TRUE(m_window.waitForStarted(10000)) << m_window.errorString().toStdString();

    QByteArray output;
    const bool ready = zelk::test::spinUntil(
        [&] {
            output += m_window.readAllStandardOutput();
            return output.contains("ready\n") || m_window.state() == QProcess::NotRunning;
        },
        30s);
    ASSERT_TRUE(ready && output.contains("ready\n"))
        << "the window did not get the focus; its errors:\n"
        << m_window.readAllStandardError().toStdString();

    std::optional<FocusedText> focused;
    const bool found = zelk::test::spinUntil(
        [&] {
            focused = focusedTextOfProcess(m_window.processId());
            return focused.has_value();
        },
        30s);
    ASSERT_TRUE(found) << "AT-SPI shows no focused text object of the window's process; its errors:\n"
                       << m_window.readAllStandardError().toStdString();
    EXPECT_EQ(focused->name, name);
    EXPECT_EQ(focused->text, text);
}

} // namespace
