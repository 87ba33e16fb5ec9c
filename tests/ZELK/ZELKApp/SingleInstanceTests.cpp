#include "QtWait.h"
#include "ZELK/ZELKApp/SingleInstance.h"

#include <QDataStream>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <future>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// A later launch runs its blocking hand-over on another thread while the first instance's
// event loop, on this one, answers it.
SingleInstance::Claim claimFromAnotherLaunch(const QStringList& arguments, bool* listened = nullptr,
                                             int patienceMs = SingleInstance::kPatienceMs)
{
    auto launch = std::async(std::launch::async, [arguments, listened, patienceMs] {
        SingleInstance second;
        const SingleInstance::Claim claim = second.claim(arguments, patienceMs);
        if (listened)
            *listened = second.isListening();
        return claim;
    });
    test::spinUntil([&] { return launch.wait_for(0s) == std::future_status::ready; }, 10s);
    return launch.get();
}

bool handOverFromAnotherLaunch(const QStringList& arguments, bool* listened = nullptr)
{
    return claimFromAnotherLaunch(arguments, listened) == SingleInstance::Claim::handedOver;
}

using Claim = SingleInstance::Claim;

TEST(SingleInstanceTest, theSocketAndTheLockLiveInTheUsersRuntimeFolder)
{
    const QString runtime = QFileInfo(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).absoluteFilePath();
    EXPECT_EQ(QFileInfo(SingleInstance::socketPath()).absolutePath(), runtime);
    EXPECT_EQ(QFileInfo(SingleInstance::lockPath()).absolutePath(), runtime);
    EXPECT_NE(SingleInstance::socketPath(), SingleInstance::lockPath());
}

TEST(SingleInstanceTest, aSecondLaunchHandsItsArgumentsToTheFirst)
{
    SingleInstance first;
    ASSERT_EQ(first.claim({}), Claim::listening) << "no instance was running";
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
    EXPECT_EQ(first.claim({}), Claim::listening);
    EXPECT_TRUE(first.isListening());
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);
    EXPECT_TRUE(handOverFromAnotherLaunch({QStringLiteral("zelk://clear")}));
    EXPECT_EQ(received.size(), 1);
}

TEST(SingleInstanceTest, whenTheFirstQuitsTheNextLaunchBecomesTheInstance)
{
    {
        SingleInstance first;
        ASSERT_EQ(first.claim({}), Claim::listening);
    }
    bool listened = false;
    EXPECT_EQ(claimFromAnotherLaunch({}, &listened), Claim::listening);
    EXPECT_TRUE(listened);
}

TEST(SingleInstanceTest, aLiveInstanceThatDoesNotAnswerIsNeverReplaced)
{
    // The lock is held and the socket accepts connections, but nobody reads them: the event
    // loop of this instance does not run while the other launch waits.
    SingleInstance first;
    ASSERT_EQ(first.claim({}), Claim::listening);
    SingleInstance second;
    EXPECT_EQ(second.claim({QStringLiteral("zelk://clear")}, 300), Claim::unresponsive);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(QFileInfo::exists(SingleInstance::socketPath())) << "the live instance's socket was removed";
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);
    EXPECT_TRUE(handOverFromAnotherLaunch({QStringLiteral("later")})) << "the first instance stopped answering";
    // (The launch that gave up may still be read once this instance runs again.)
    EXPECT_TRUE(test::spinUntil(
        [&] {
            return !received.isEmpty()
                && received.last().first().toStringList() == QStringList{QStringLiteral("later")};
        },
        5s));
}

TEST(SingleInstanceTest, anInstanceThatHoldsTheLockButDoesNotListenYetIsWaitedFor)
{
    // Another process's lock on the same file, as an instance still starting holds it.
    const int fd = ::open(SingleInstance::lockPath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    SingleInstance second;
    EXPECT_EQ(second.claim({}, 300), Claim::unresponsive);
    EXPECT_FALSE(second.isListening());
    ::close(fd);
    // With the lock free again, the next launch is the instance.
    EXPECT_EQ(second.claim({}, 300), Claim::listening);
}

TEST(SingleInstanceTest, argumentsReachTheReceiverOnlyAfterTheSocketHandlerReturned)
{
    SingleInstance first;
    ASSERT_EQ(first.claim({}), Claim::listening);
    // A receiver that runs a modal loop, as the clear link's question does, and meanwhile sees
    // the launch's socket end (here: every socket goes). The socket's own readyRead must not be
    // on the stack below it.
    bool handled = false;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList&) {
        QEventLoop modal;
        QTimer::singleShot(100, &modal, &QEventLoop::quit);
        modal.exec();
        qDeleteAll(first.findChildren<QLocalSocket*>());
        handled = true;
    });

    // A launch that connects first and writes only once the instance has taken the connection,
    // so the arguments arrive through the socket's readyRead.
    QLocalSocket launch;
    launch.connectToServer(SingleInstance::socketPath());
    ASSERT_TRUE(launch.waitForConnected(5000));
    ASSERT_TRUE(test::spinUntil([&] { return !first.findChildren<QLocalSocket*>().isEmpty(); }, 5s));
    QByteArray payload;
    QDataStream arguments(&payload, QIODevice::WriteOnly);
    arguments.setVersion(QDataStream::Qt_6_4);
    arguments << QStringList{QStringLiteral("zelk://clear")};
    QByteArray framed;
    QDataStream frame(&framed, QIODevice::WriteOnly);
    frame << quint32(payload.size());
    launch.write(framed + payload);
    launch.flush();
    EXPECT_TRUE(test::spinUntil([&] { return handled; }, 5s));
    EXPECT_EQ(launch.read(1), QByteArray(1, '\x06')) << "the launch was not told its arguments were taken";
}

} // namespace
} // namespace zelk
