// The paste key through a desktop portal of the tests' own on a private bus: the session it
// opens, the keys it sends, and what it does when the user says no, the desktop ends the
// session or the portal goes away.

#include "Platform/KeySynthesizer/PortalKeySynthesizer.h"

#include "FakePortal/FakePortal.h"
#include "FakeTextLayers.h"
#include "LogCapture.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/TaskHandle.h"
#include "TextPrinters.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

namespace zelk::test {

void PrintTo(const FakePortal::KeyEvent& event, std::ostream* out)
{
    *out << event.kind.toStdString() << " 0x" << std::hex << event.value << std::dec << (event.state ? " down" : " up");
}

} // namespace zelk::test

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Keys = QList<test::FakePortal::KeyEvent>;

// Longer than any answer of the portal is waited for.
constexpr Duration kPastEveryBound = 10min;

constexpr int kControl = 0xffe3;
constexpr int kShift = 0xffe1;
constexpr int kV = 0x76;

test::FakePortal::KeyEvent key(int keysym, bool down)
{
    return {QStringLiteral("keysym"), keysym, down ? 1u : 0u};
}

const Keys kControlV{key(kControl, true), key(kV, true), key(kV, false), key(kControl, false)};
const Keys kControlShiftV{key(kControl, true), key(kShift, true), key(kV, true),
                          key(kV, false),      key(kShift, false), key(kControl, false)};

class PortalKeySynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override { start(test::FakePortal::Options{}); }

    void TearDown() override { stop(); }

    void start(const test::FakePortal::Options& options)
    {
        stop();
        portal = std::make_unique<test::FakePortal>(options);
        ASSERT_TRUE(portal->error().isEmpty()) << portal->error().toStdString();
        connectionName = QStringLiteral("synthesizer%1").arg(++connections);
        keys = std::make_unique<PortalKeySynthesizer>(
            QDBusConnection::connectToBus(test::FakePortal::busAddress(), connectionName), accessibility, &clock);
    }

    void stop()
    {
        keys.reset();
        if (!connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(connectionName);
        connectionName.clear();
        portal.reset();
    }

    // Runs `task` on the main actor, serving the bus, until it ends; none when it does not end
    // while the clock stands still.
    template <typename T>
    std::optional<T> run(Task<T> task)
    {
        auto handle = spawn(executor, std::move(task));
        if (!test::spinUntil([&] { return handle.isFinished(); }, 20s))
            return std::nullopt;
        return handle.get();
    }

    std::optional<bool> paste() { return run(keys->postPasteShortcut(KeySynthesizer::kAnyTarget)); }

    qsizetype callsOf(const QString& method) const { return portal->callNames().count(method); }

    bool logged(const QString& part) const
    {
        return log.lines().join(u'\n').contains(part);
    }

    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;
    test::FakeAccessibility accessibility;
    ManualClock clock;
    std::unique_ptr<test::FakePortal> portal;
    std::unique_ptr<PortalKeySynthesizer> keys;
    QString connectionName;
    int connections = 0;
};

// One keyboard-only session serves every paste, whichever way the portal names its session and
// its requests; a terminal gets its own paste key.
TEST_F(PortalKeySynthesizerTest, everyPasteGoesThroughOneKeyboardOnlySession)
{
    struct Case {
        const char* name;
        test::FakePortal::Options options;
    };
    const Case cases[] = {
        {"as documented", test::FakePortal::Options{}},
        {"string handle, answers on another path", test::FakePortal::Options::kdePlasma527()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.options);
        accessibility.terminalFocused = false;
        EXPECT_EQ(paste(), true);
        accessibility.terminalFocused = true;
        EXPECT_EQ(paste(), true);
        accessibility.terminalFocused = false;
        EXPECT_EQ(run(keys->canPaste()), true);
        EXPECT_EQ(paste(), true);

        EXPECT_EQ(portal->keyEvents(), kControlV + kControlShiftV + kControlV);
        EXPECT_EQ(portal->sessionCount(QStringLiteral("RemoteDesktop")), 1u);
        for (const char* method : {"CreateSession", "SelectDevices", "Start"})
            EXPECT_EQ(callsOf(QStringLiteral("RemoteDesktop.") + QLatin1String(method)), 1) << method;
        for (const test::FakePortal::Call& call : portal->calls()) {
            SCOPED_TRACE(call.method.toStdString());
            if (call.method == QStringLiteral("RemoteDesktop.SelectDevices")) {
                EXPECT_EQ(call.options.value(QStringLiteral("types")), QVariant::fromValue(1u));
            }
            if (call.method == QStringLiteral("RemoteDesktop.CreateSession")
                || call.method == QStringLiteral("RemoteDesktop.SelectDevices")
                || call.method == QStringLiteral("RemoteDesktop.Start")) {
                EXPECT_FALSE(call.options.value(QStringLiteral("handle_token")).toString().isEmpty());
            }
        }
        EXPECT_FALSE(run(keys->focusPastesPrimarySelection()).value_or(true));
    }
}

// A no at any step ends the paste at once (the clock never moves here), with no key sent and
// the half-made session closed; the next paste asks again.
TEST_F(PortalKeySynthesizerTest, aRefusalOrCancellationFailsAtOnceAndTheNextPasteAsksAgain)
{
    struct Case {
        const char* name;
        QString method;
        uint response;
        QString logged;
    };
    const Case cases[] = {
        {"consent cancelled", QStringLiteral("RemoteDesktop.Start"), 1, QStringLiteral("Start was cancelled")},
        {"consent refused", QStringLiteral("RemoteDesktop.Start"), 2, QStringLiteral("Start was refused (2)")},
        {"devices refused", QStringLiteral("RemoteDesktop.SelectDevices"), 2,
         QStringLiteral("SelectDevices was refused (2)")},
        {"session refused", QStringLiteral("RemoteDesktop.CreateSession"), 2,
         QStringLiteral("CreateSession was refused (2)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(test::FakePortal::Options{});
        log.clear();
        portal->setNextResponse(c.method, c.response);
        EXPECT_EQ(paste(), false);
        EXPECT_TRUE(portal->keyEvents().isEmpty());
        EXPECT_TRUE(logged(c.logged)) << log.lines().join(u'\n').toStdString();
        EXPECT_TRUE(test::spinUntil([&] { return portal->sessionCount(QStringLiteral("RemoteDesktop")) == 0; }, 10s));

        EXPECT_EQ(paste(), true);
        EXPECT_EQ(portal->keyEvents(), kControlV);
        EXPECT_EQ(callsOf(QStringLiteral("RemoteDesktop.CreateSession")), 2);
    }
}

// A portal that never answers holds the paste only up to the bound: the request is withdrawn,
// and a portal that answers again serves the next paste.
TEST_F(PortalKeySynthesizerTest, anAnswerThatNeverComesEndsTheWaitAtItsBound)
{
    portal->holdResponses(true);
    auto pasting = spawn(executor, keys->postPasteShortcut(KeySynthesizer::kAnyTarget));
    // The bound's timer starts once the portal has taken the call; until then time may pass.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            clock.advance(kPastEveryBound);
            return pasting.isFinished();
        },
        20s));
    EXPECT_FALSE(pasting.get());
    EXPECT_TRUE(logged(QStringLiteral("got no answer within"))) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return callsOf(QStringLiteral("Request.Close")) == 1; }, 10s));
    EXPECT_TRUE(portal->keyEvents().isEmpty());

    portal->holdResponses(false);
    EXPECT_EQ(paste(), true);
    EXPECT_EQ(portal->keyEvents(), kControlV);
}

TEST_F(PortalKeySynthesizerTest, aSessionTheDesktopClosedIsReplacedOnTheNextPaste)
{
    ASSERT_EQ(paste(), true);
    portal->closeSessions(QStringLiteral("RemoteDesktop"));
    ASSERT_TRUE(test::spinUntil([&] { return logged(QStringLiteral("(the desktop closed it)")); }, 10s));
    EXPECT_EQ(paste(), true);
    EXPECT_EQ(portal->keyEvents(), kControlV + kControlV);
    EXPECT_EQ(callsOf(QStringLiteral("RemoteDesktop.CreateSession")), 2);
    EXPECT_EQ(portal->sessionCount(QStringLiteral("RemoteDesktop")), 1u);
}

// Gone, the portal fails every paste at once, also one waiting for its answer; back, it
// serves them again through a new session.
TEST_F(PortalKeySynthesizerTest, aPortalThatLeftFailsAtOnceAndServesAgainWhenBack)
{
    ASSERT_EQ(paste(), true);
    portal->vanish();
    ASSERT_TRUE(test::spinUntil([&] { return logged(QStringLiteral("(the portal left the bus)")); }, 10s));
    EXPECT_EQ(paste(), false);

    portal->comeBack();
    portal->holdResponses(true);
    auto waiting = spawn(executor, keys->postPasteShortcut(KeySynthesizer::kAnyTarget));
    ASSERT_TRUE(test::spinUntil([&] { return callsOf(QStringLiteral("RemoteDesktop.CreateSession")) == 2; }, 10s));
    portal->vanish();
    ASSERT_TRUE(test::spinUntil([&] { return waiting.isFinished(); }, 10s));
    EXPECT_FALSE(waiting.get());

    EXPECT_TRUE(logged(QStringLiteral("the portal left the bus during its CreateSession")))
        << log.lines().join(u'\n').toStdString();

    portal->comeBack();
    portal->holdResponses(false);
    EXPECT_EQ(paste(), true);
    EXPECT_EQ(portal->keyEvents(), kControlV + kControlV);
}

} // namespace
} // namespace zelk
