#include "SingleInstance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace {

// Arguments are a few links; anything larger is not from a launch of ours.
constexpr quint32 kMaxPayload = 1 << 20;
// The reply that tells the launching instance its arguments were taken.
constexpr char kAccepted = '\x06';
// How often a launch looks again for an instance that holds the lock but does not listen yet.
constexpr int kRetryMs = 50;

QByteArray encode(const QStringList& arguments)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << arguments;
    QByteArray framed;
    QDataStream frame(&framed, QIODevice::WriteOnly);
    frame << quint32(payload.size());
    framed.append(payload);
    return framed;
}

const QString kPrefix = QStringLiteral("/org.zelk.ZELK.");

// Whether the lock can be made in `folder` (an unset, missing or read-only runtime folder, or
// something standing at the lock's name, cannot take it).
bool lockCanBeMadeIn(const QString& folder)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(folder);
    if (folder.isEmpty() || ::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const int fd = ::open(QFile::encodeName(folder + kPrefix + QStringLiteral("lock")).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A folder of our own in the shared temporary folder, where anyone may create names first: it
// is used only when it is a real folder (never a link) that belongs to us, and it is kept
// rwx------. Empty, with the reason in `problem`, otherwise.
QString privateFolder(QString* problem)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/org.zelk.ZELK-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        if (::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            *problem = QStringLiteral("%1 is a link, not a folder of ours; another user may have put it there").arg(folder);
        else
            *problem = QStringLiteral("%1 is not a folder of ours: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error)));
        return {};
    }
    struct stat info {};
    QString result;
    if (::fstat(fd, &info) != 0) {
        *problem = QStringLiteral("cannot examine %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (info.st_uid != ::geteuid()) {
        *problem = QStringLiteral("%1 belongs to user %2, not to us; another user may have put it there")
                       .arg(folder)
                       .arg(info.st_uid);
    } else if ((info.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0) {
        *problem = QStringLiteral("cannot make %1 private: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        result = folder;
    }
    ::close(fd);
    return result;
}

// Where the lock and the socket go; empty, with the reason in `problem`, when nowhere safe.
QString runtimeFolder(QString* problem)
{
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (lockCanBeMadeIn(runtime))
        return runtime;
    return privateFolder(problem);
}

// The uid of the process at the other end of a connected local socket, or -1.
qint64 peerUid(const QLocalSocket& socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return credentials.uid;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
    , m_server(this)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            readFrom(socket);
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::socketPath()
{
    QString problem;
    return runtimeFolder(&problem) + kPrefix + QStringLiteral("socket");
}

QString SingleInstance::lockPath()
{
    QString problem;
    return runtimeFolder(&problem) + kPrefix + QStringLiteral("lock");
}

bool SingleInstance::tryLock()
{
    if (m_lockFd < 0) {
        // Close-on-exec: a program ZELK starts must not keep the lock after ZELK ends.
        const QString path = m_folder + kPrefix + QStringLiteral("lock");
        m_lockFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            m_problem = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    int result;
    do {
        result = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

SingleInstance::Claim SingleInstance::claim(const QStringList& arguments, int patienceMs)
{
    const QDeadlineTimer deadline(patienceMs);
    m_problem.clear();
    if (m_folder.isEmpty()) {
        m_folder = runtimeFolder(&m_problem);
        if (m_folder.isEmpty())
            return Claim::failed;
    }
    const QString socket = m_folder + kPrefix + QStringLiteral("socket");
    for (;;) {
        if (tryLock()) {
            // Whatever stands at the socket's path was left by an instance that ended: a live
            // one would still hold the lock.
            QLocalServer::removeServer(socket);
            if (m_server.listen(socket))
                return Claim::listening;
            m_problem = QStringLiteral("cannot listen at %1: %2").arg(socket, m_server.errorString());
            return Claim::failed;
        }
        if (m_lockFd < 0)
            return Claim::failed;
        switch (handOver(arguments, int(std::max<qint64>(deadline.remainingTime(), 1)))) {
        case HandOver::taken:
            return Claim::handedOver;
        case HandOver::noAnswer:
            return Claim::unresponsive;
        case HandOver::untrusted:
            return Claim::untrusted;
        case HandOver::unreachable:
            // The holder is still starting (not listening yet) or has just ended: look again.
            break;
        }
        if (deadline.hasExpired())
            return Claim::unresponsive;
        QThread::msleep(kRetryMs);
    }
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& arguments, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    const QString path = m_folder + kPrefix + QStringLiteral("socket");
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return HandOver::unreachable;
    // The arguments may be a link the user opened: they go to no one but ourselves.
    const qint64 listener = peerUid(socket);
    if (listener != qint64(::geteuid())) {
        m_problem = listener < 0
            ? QStringLiteral("cannot tell who listens at %1; nothing was handed over").arg(path)
            : QStringLiteral("the listener at %1 belongs to user %2, not to us; nothing was handed over")
                  .arg(path)
                  .arg(listener);
        socket.abort();
        return HandOver::untrusted;
    }
    // From here on, an instance is listening: not answering in time means it does not respond.
    socket.write(encode(arguments));
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return socket.state() == QLocalSocket::ConnectedState ? HandOver::noAnswer : HandOver::unreachable;
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return socket.state() == QLocalSocket::ConnectedState ? HandOver::noAnswer : HandOver::unreachable;
    }
    return socket.read(1) == QByteArray(1, kAccepted) ? HandOver::taken : HandOver::unreachable;
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_4);
    in.startTransaction();
    quint32 size = 0;
    in >> size;
    if (size > kMaxPayload) {
        socket->abort();
        return;
    }
    QByteArray payload(qsizetype(size), Qt::Uninitialized);
    if (size > 0 && in.readRawData(payload.data(), int(size)) != int(size)) {
        in.rollbackTransaction();
        return;
    }
    if (!in.commitTransaction())
        return;
    QStringList arguments;
    QDataStream decode(payload);
    decode.setVersion(QDataStream::Qt_6_4);
    decode >> arguments;
    socket->write(QByteArray(1, kAccepted));
    socket->flush();
    if (decode.status() != QDataStream::Ok)
        return;
    // Queued: a receiver that runs a modal loop would otherwise run it inside this socket's
    // readyRead, where the launch's disconnect deletes the socket.
    QMetaObject::invokeMethod(
        this, [this, arguments] { emit argumentsReceived(arguments); }, Qt::QueuedConnection);
}

} // namespace zelk
