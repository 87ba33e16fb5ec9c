#include "QtWait.h"
#include "ZELK/ZELKApp/SingleInstance.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// A later launch runs its blocking hand-over on another thread while the first instance's
// event loop, on this one, answers it.
bool handOverFromAnotherLaunch(const QStringList& arguments, bool* listened = nullptr)
{
    auto launch = std::async(std::launch::async, [arguments, listened] {
        SingleInstance second;
        const bool handedOver = second.handOverOrListen(arguments);
        if (listened)
            *listened = second.isListening();
        return handedOver;
    });
    test::spinUntil([&] { return launch.wait_for(0s) == std::future_status::ready; }, 10s);
    return launch.get();
}

TEST(SingleInstanceTest, theSocketLivesInTheUsersRuntimeFolder)
{
    EXPECT_EQ(QFileInfo(SingleInstance::socketPath()).absolutePath(),
              QFileInfo(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).absoluteFilePath());
}

TEST(SingleInstanceTest, aSecondLaunchHandsItsArgumentsToTheFirst)
{
    SingleInstance first;
    ASSERT_FALSE(first.handOverOrListen({})) << "no instance was running";
    ASSERT_TRUE(first.isListening());
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&](const QStringList& arguments) { received << arguments; });

    const QList<QStringList> launches{{QStringLiteral("zelk://clear")},
                                      {},
                                      {QStringLiteral("a b"), QStringLiteral("ünïcode"), QStringLiteral("x")}};
    for (const QStringList& arguments : launches) {
        bool listened = true;
        EXPECT_TRUE(handOverFromAnotherLaunch(arguments, &listened));
        EXPECT_FALSE(listened) << "the second launch became an instance too";
    }
    EXPECT_EQ(received, launches);
}

TEST(SingleInstanceTest, aSocketLeftByACrashedInstanceIsReplaced)
{
    // A bound socket file with nobody listening, as a killed instance leaves it.
    const QByteArray path = SingleInstance::socketPath().toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(SingleInstance::socketPath()));

    SingleInstance first;
    EXPECT_FALSE(first.handOverOrListen({}));
    EXPECT_TRUE(first.isListening());
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);
    EXPECT_TRUE(handOverFromAnotherLaunch({QStringLiteral("zelk://clear")}));
    EXPECT_EQ(received.size(), 1);
}

TEST(SingleInstanceTest, whenTheFirstQuitsTheNextLaunchBecomesTheInstance)
{
    {
        SingleInstance first;
        ASSERT_FALSE(first.handOverOrListen({}));
    }
    bool listened = false;
    EXPECT_FALSE(handOverFromAnotherLaunch({}, &listened));
    EXPECT_TRUE(listened);
}

} // namespace
} // namespace zelk
