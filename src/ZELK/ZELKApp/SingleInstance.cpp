#include "SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace zelk {

namespace {

constexpr int kTimeoutMs = 3000;
// Arguments are a few links; anything larger is not from a launch of ours.
constexpr quint32 kMaxPayload = 1 << 20;
// The reply that tells the launching instance its arguments were taken.
constexpr char kAccepted = '\x06';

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

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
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
}

QString SingleInstance::socketPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/org.zelk.ZELK.socket");
    return QDir::tempPath() + QStringLiteral("/org.zelk.ZELK-%1.socket").arg(::getuid());
}

bool SingleInstance::handOver(const QStringList& arguments)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    socket.write(encode(arguments));
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(kTimeoutMs))
            return false;
    }
    return socket.read(1) == QByteArray(1, kAccepted);
}

bool SingleInstance::handOverOrListen(const QStringList& arguments)
{
    // Two rounds: a launch that started at the same moment may have begun listening between
    // our failed hand-over and our own listen.
    for (int round = 0; round < 2; ++round) {
        if (handOver(arguments))
            return true;
        // Nobody answered: what stands at the path is a socket left by an instance that died.
        QLocalServer::removeServer(socketPath());
        if (m_server.listen(socketPath()))
            return false;
    }
    return false;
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
    if (decode.status() == QDataStream::Ok)
        emit argumentsReceived(arguments);
}

} // namespace zelk
