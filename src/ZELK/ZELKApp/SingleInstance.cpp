#include "SingleInstance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

QString runtimePath(const QString& name)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/org.zelk.ZELK.") + name;
    return QDir::tempPath() + QStringLiteral("/org.zelk.ZELK-%1.").arg(::getuid()) + name;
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
    return runtimePath(QStringLiteral("socket"));
}

QString SingleInstance::lockPath()
{
    return runtimePath(QStringLiteral("lock"));
}

bool SingleInstance::tryLock()
{
    if (m_lockFd < 0) {
        // Close-on-exec: a program ZELK starts must not keep the lock after ZELK ends.
        m_lockFd = ::open(lockPath().toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0)
            return false;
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
    for (;;) {
        if (tryLock()) {
            // Whatever stands at the socket's path was left by an instance that ended: a live
            // one would still hold the lock.
            QLocalServer::removeServer(socketPath());
            return m_server.listen(socketPath()) ? Claim::listening : Claim::failed;
        }
        if (m_lockFd < 0)
            return Claim::failed;
        switch (handOver(arguments, int(std::max<qint64>(deadline.remainingTime(), 1)))) {
        case HandOver::taken:
            return Claim::handedOver;
        case HandOver::noAnswer:
            return Claim::unresponsive;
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
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return HandOver::unreachable;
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
