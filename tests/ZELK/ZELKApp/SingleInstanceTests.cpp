#include "QtWait.h"
#include "ScopedEnvironment.h"
#include "ZELK/ZELKApp/SingleInstance.h"

#include <QDataStream>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <future>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnvironment;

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

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Without a usable runtime folder the lock and the socket go into a folder of our own in the
// temporary folder, which another user can create first: a link or a foreign folder there is
// refused with the reason, never used.
TEST(SingleInstanceTest, withoutAUsableRuntimeFolderOnlyAFolderOfOurOwnIsUsed)
{
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        // Prepares the fault; gives the value of XDG_RUNTIME_DIR (null: unset).
        std::function<QByteArray(const QString& temp, const QString& fallback)> prepare;
        bool listens;
        const char* problem; // part of the reason given when it does not
    };
    const std::vector<Row> rows = {
        {"runtime folder unset", [](const QString&, const QString&) { return QByteArray(); }, true, ""},
        {"runtime folder where no lock can be made",
         [](const QString& temp, const QString&) {
             // A folder standing at the lock's name: as root no permission stops a write.
             const QString runtime = temp + QStringLiteral("/runtime");
             QDir().mkpath(runtime + QStringLiteral("/org.zelk.ZELK.lock"));
             return QFile::encodeName(runtime);
         },
         true, ""},
        {"our own folder left open to others",
         [](const QString&, const QString& fallback) {
             QDir().mkpath(fallback);
             ::chmod(QFile::encodeName(fallback).constData(), 0777);
             return QByteArray();
         },
         true, ""},
        {"a link planted at the folder's name",
         [](const QString& temp, const QString& fallback) {
             const QString elsewhere = temp + QStringLiteral("/planted");
             QDir().mkpath(elsewhere);
             QFile::link(elsewhere, fallback);
             return QByteArray();
         },
         false, "is a link"},
        {"a folder of another user at the folder's name",
         [root](const QString&, const QString& fallback) {
             QDir().mkpath(fallback);
             if (root)
                 ::chown(QFile::encodeName(fallback).constData(), 4321, 4321);
             return QByteArray();
         },
         !root, "belongs to user 4321"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir temp;
        const QString fallback = temp.path() + QStringLiteral("/org.zelk.ZELK-%1").arg(::geteuid());
        ScopedEnvironment tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", row.prepare(temp.path(), fallback));
        SingleInstance instance;
        const Claim claim = instance.claim({}, 300);
        if (row.listens) {
            EXPECT_EQ(claim, Claim::listening) << instance.problem().toStdString();
            EXPECT_EQ(QFileInfo(SingleInstance::socketPath()).absolutePath().toStdString(), fallback.toStdString());
            const struct stat folder = statOf(fallback);
            EXPECT_TRUE(S_ISDIR(folder.st_mode));
            EXPECT_EQ(folder.st_mode & 07777, S_IRWXU);
            EXPECT_EQ(folder.st_uid, ::geteuid());
        } else {
            EXPECT_EQ(claim, Claim::failed);
            EXPECT_TRUE(instance.problem().contains(QString::fromUtf8(row.problem))) << instance.problem().toStdString();
            EXPECT_FALSE(instance.isListening());
            EXPECT_TRUE(QDir(temp.path() + QStringLiteral("/planted")).isEmpty()) << "something was put where the link points";
        }
    }
}

// A listener at our socket that another user runs (it can only have got there through a
// runtime folder that is not ours alone) is handed nothing, and the launch says why.
TEST(SingleInstanceTest, aListenerOfAnotherUserIsHandedNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a listener of another user can only be made as root";
    // Held as a running instance holds it, so that the launch looks for the listener.
    const int lock = ::open(SingleInstance::lockPath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const QByteArray path = SingleInstance::socketPath().toLocal8Bit();
    ::unlink(path.constData());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The listener's credentials are those in force when it starts listening.
        if (::setresgid(4321, 4321, 4321) != 0 || ::setresuid(4321, 4321, 4321) != 0 || ::listen(listener, 4) != 0)
            ::_exit(3);
        ::close(report[0]);
        const char ready = 'r';
        (void)::write(report[1], &ready, 1);
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        long received = 0;
        for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
            received += n;
        (void)::write(report[1], &received, sizeof received);
        ::_exit(0);
    }
    ::close(listener);
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1) << "the listener did not start";

    long received = -1;
    {
        SingleInstance launch;
        EXPECT_EQ(launch.claim({QStringLiteral("zelk://clear")}, 500), Claim::untrusted);
        EXPECT_TRUE(launch.problem().contains(QStringLiteral("belongs to user 4321"))) << launch.problem().toStdString();
        EXPECT_FALSE(launch.isListening());
    }
    EXPECT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received));
    EXPECT_EQ(received, 0) << "the launch's arguments reached the other user's listener";
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ::close(lock);
    ::unlink(path.constData());
}

} // namespace
} // namespace zelk
