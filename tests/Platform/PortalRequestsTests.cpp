// Matching the portal's answers to requests, with a stand-in for the portal on the tests'
// private bus that sends Response signals when and where the test says.

#include "Platform/Portal/PortalNames.h"
#include "Platform/Portal/PortalRequests.h"

#include "FakePortal/FakePortal.h"
#include "QtWait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace zelk {
namespace {

const QString kAnotherPath = QStringLiteral("/org/freedesktop/portal/desktop/request/elsewhere/theirs");
const QString kReturnedPath = QStringLiteral("/org/freedesktop/portal/desktop/request/elsewhere/ours");

class PortalRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        portal = std::make_unique<test::FakePortal>();
        ASSERT_TRUE(portal->error().isEmpty()) << portal->error().toStdString();
        // Its name goes to the stand-in, which answers nothing unless told.
        portal->vanish();
        standIn = QDBusConnection::connectToBus(test::FakePortal::busAddress(), QStringLiteral("stand-in"));
        ASSERT_TRUE(standIn.registerService(Portal::kService));
        requests = std::make_unique<PortalRequests>(
            QDBusConnection::connectToBus(test::FakePortal::busAddress(), QStringLiteral("client")),
            QStringLiteral("t"));
    }

    void TearDown() override
    {
        requests.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
        portal.reset();
    }

    void answer(const QString& path, uint code)
    {
        QDBusMessage response = QDBusMessage::createSignal(path, Portal::kRequestInterface, QStringLiteral("Response"));
        response << code << QVariantMap{{QStringLiteral("at"), path}};
        ASSERT_TRUE(standIn.send(response));
    }

    // Whether every answer sent so far has reached the requests: one more, to an open request,
    // comes after them.
    bool delivered()
    {
        bool heard = false;
        const PortalRequests::Opened marker = requests->open([&heard](const PortalRequests::Answer&) { heard = true; });
        answer(requests->requestPath(marker.token), 0);
        return test::spinUntil([&heard] { return heard; });
    }

    std::unique_ptr<test::FakePortal> portal;
    QDBusConnection standIn{QString()};
    std::unique_ptr<PortalRequests> requests;
};

// A request's answer is the one on the path built from its token or on the path its call
// returned, whether it came before the call's reply named that path or after; an answer to
// someone else's request is not.
TEST_F(PortalRequestsTest, aRequestGetsTheAnswerOnEitherOfItsPathsWhenEverItCame)
{
    enum class On { built, returned, another };
    struct Case {
        const char* name;
        On on;
        bool beforeTheReply;
        bool answered;
    };
    const Case cases[] = {
        {"on the built path", On::built, false, true},
        {"on the returned path, after the reply", On::returned, false, true},
        {"on the returned path, before the reply", On::returned, true, true},
        {"on another request's path, before the reply", On::another, true, false},
        {"on another request's path, after the reply", On::another, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PortalRequests::Answer> got;
        const PortalRequests::Opened opened =
            requests->open([&got](const PortalRequests::Answer& answer) { got = answer; });
        const QString path = c.on == On::built      ? requests->requestPath(opened.token)
                           : c.on == On::returned ? kReturnedPath
                                                  : kAnotherPath;
        if (c.beforeTheReply) {
            answer(path, 1);
            ASSERT_TRUE(delivered());
        }
        requests->follow(opened.id, kReturnedPath);
        if (!c.beforeTheReply)
            answer(path, 1);
        ASSERT_TRUE(delivered());
        ASSERT_EQ(got.has_value(), c.answered);
        EXPECT_EQ(requests->isOpen(opened.id), !c.answered);
        if (got) {
            EXPECT_EQ(got->code, 1u);
            EXPECT_EQ(got->results.value(QStringLiteral("at")).toString(), path);
        }
        requests->forget(opened.id);
    }
}

// Unclaimed answers are kept up to a bound: past it the oldest goes, and the others stay for
// the requests that follow their paths.
TEST_F(PortalRequestsTest, pastTheBoundTheOldestUnclaimedAnswerGoesFirst)
{
    const auto pathAt = [](std::size_t i) {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/elsewhere/r%1").arg(i);
    };
    const std::size_t sent = PortalRequests::kKeptAnswers + 1;
    for (std::size_t i = 0; i < sent; ++i)
        answer(pathAt(i), 0);
    ASSERT_TRUE(delivered());

    struct Case {
        std::size_t index;
        bool kept;
    };
    const Case cases[] = {{0, false}, {1, true}, {sent / 2, true}, {sent - 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        bool answered = false;
        const PortalRequests::Opened opened =
            requests->open([&answered](const PortalRequests::Answer&) { answered = true; });
        requests->follow(opened.id, pathAt(c.index));
        EXPECT_EQ(answered, c.kept);
        requests->forget(opened.id);
    }
}

} // namespace
} // namespace zelk
