// The insertion as a Wayland session wires it: accessibility finds nothing to write, the text
// goes on the clipboard, and the paste key comes from the desktop portal's keyboard (a portal
// of the tests' own on a private bus).

#include "ZELK/Core/TextInjector.h"

#include "FakePortal/FakePortal.h"
#include "FakeTextLayers.h"
#include "LogCapture.h"
#include "Platform/KeySynthesizer/PortalKeySynthesizer.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "TextPrinters.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

#include <optional>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;
using test::PasteboardItem;

// A refusal is the user's answer, not a wait: the portal's bounds run on a clock that never
// moves here, so a paste that waited for one would never end.
TEST(PortalPasteTest, aRefusedKeyboardLeavesNothingInsertedAtOnceAndTheClipboardAsItWas)
{
    struct Case {
        const char* name;
        std::optional<uint> consent; // none: granted
        bool pasted;
    };
    const Case cases[] = {
        {"granted", std::nullopt, true},
        {"cancelled", 1u, false},
        {"refused", 2u, false},
    };
    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;
    ManualClock still;
    int connection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal;
        ASSERT_TRUE(portal.error().isEmpty()) << portal.error().toStdString();
        if (c.consent)
            portal.setNextResponse(QStringLiteral("RemoteDesktop.Start"), *c.consent);
        const QString name = QStringLiteral("injector%1").arg(++connection);
        {
            test::FakeAccessibility accessibility;
            accessibility.hasFocusedElement = false;
            test::FakePasteboard pasteboard;
            const QList<PasteboardItem> mine{{{test::FakePasteboard::kText, "mine"}}};
            pasteboard.contents = mine;
            PortalKeySynthesizer keys(QDBusConnection::connectToBus(FakePortal::busAddress(), name), accessibility,
                                      &still);
            TextInjector injector(accessibility, pasteboard, keys, RealClock::shared());
            int notInserted = 0;
            log.clear();

            injector.insert(QStringLiteral("dictated"), [&] { ++notInserted; });
            ASSERT_TRUE(test::spinUntil([&] { return injector.pastesInFlight() == 0; }, 20s));
            EXPECT_EQ(notInserted, c.pasted ? 0 : 1);
            EXPECT_EQ(portal.keyEvents().size(), c.pasted ? 4 : 0);
            // Only a key on its way makes the clipboard wait for the target's read.
            EXPECT_EQ(pasteboard.keyed.size(), c.pasted ? 1 : 0);
            EXPECT_EQ(pasteboard.contents, mine);
            EXPECT_EQ(log.lines().last(), c.pasted ? QStringLiteral("inject info: pasted (8 chars)")
                                                   : QStringLiteral("inject info: not inserted (8 chars): no paste keystroke"));
        }
        QDBusConnection::disconnectFromBus(name);
    }
}

} // namespace
} // namespace zelk
