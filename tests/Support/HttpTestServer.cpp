/*
 * Runs a small HTTP or HTTPS server on its own thread and lets the handler's response decide how
 * the body is sent, cut short or stalled. The constructor starts the thread and waits until the
 * listening port is known. On that thread each accepted socket gets a connection object, which
 * collects the request head, records the request, calls the handler and then sends the body piece
 * by piece as the socket drains. The list of requests is shared with the test's thread and guarded
 * by a mutex; the handler and the scheme are set before the thread starts.
 */
#include "HttpTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <future>
#include <mutex>

namespace zelk::test {

namespace {

// The largest piece of body written at once, and so also the largest chunk of a chunked answer.
constexpr qint64 kChunkBytes = 256 * 1024;

QByteArray tlsFile(const char* name)
{
    QFile file(QStringLiteral(ZELK_TEST_TLS_DIR) + u'/' + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The server's certificate, added once to what this process's TLS connections trust.
const QSslCertificate& trustedCertificate()
{
    // A static local is initialised once even when several threads get here together, so the
    // certificate is not added to the default configuration twice.
    static const QSslCertificate certificate = [] {
        QSslCertificate loaded(tlsFile("localhost.crt"), QSsl::Pem);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(loaded);
        QSslConfiguration::setDefaultConfiguration(configuration);
        return loaded;
    }();
    return certificate;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const
{
    // Keys are stored in lower case when the request is parsed, so lowering the name here makes
    // the lookup ignore case.
    const auto found = headers.find(name.toLower());
    if (found == headers.end())
        return std::nullopt;
    return *found;
}

HttpResponse HttpResponse::ok(QByteArray body)
{
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::partial(QByteArray body, qint64 first, qint64 total)
{
    HttpResponse response;
    response.status = 206;
    // Content-Range names the last byte inclusively: 50 bytes from first 100 of a total of 150
    // give "bytes 100-149/150".
    const qint64 last = first + body.size() - 1;
    response.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                                  + QByteArray::number(total)});
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::serving(const QByteArray& file, const HttpRequest& request)
{
    if (const std::optional<QByteArray> range = request.header("Range")) {
        // Skips the six characters of "bytes=" and reads up to the dash: for "bytes=100-" the dash
        // is at index 9, so 3 characters, "100", are taken. Whatever follows the dash is not read;
        // the answer runs to the end of the file.
        const qint64 first = range->mid(6, range->indexOf('-') - 6).toLongLong();
        return partial(file.mid(first), first, file.size());
    }
    return ok(file);
}

HttpResponse HttpResponse::redirect(const QByteArray& location, int status)
{
    HttpResponse response;
    response.status = status;
    response.headers.append({"Location", location});
    return response;
}

// One client connection: reads a request, answers it, closes.
class Connection final : public QObject {
public:
    Connection(QTcpSocket* socket, QObject* parent, std::function<HttpResponse(const HttpRequest&)> answer)
        : QObject(parent)
        , m_socket(socket)
        , m_answer(std::move(answer))
    {
        // The socket becomes a child of this object, so the deleteLater() below frees both.
        // Deletion is deferred because it is asked for from inside one of the socket's own
        // signals.
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] {
            if (m_response.onClosed)
                m_response.onClosed();
            deleteLater();
        });
    }

private:
    void read()
    {
        // One request per connection: bytes that arrive after the answer was chosen are left
        // unread.
        if (m_answered)
            return;
        m_incoming += m_socket->readAll();
        if (m_incoming.startsWith('\x16')) {
            // A TLS handshake record on plain HTTP.
            m_answered = true;
            m_closing = true;
            m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            m_socket->disconnectFromHost();
            return;
        }
        // The head may arrive in several reads, so it is gathered until the blank line that ends
        // it. Anything after that line, such as a request body, is ignored.
        const qsizetype end = m_incoming.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_answered = true;
        HttpRequest request;
        const QList<QByteArray> lines = m_incoming.left(end).split('\n');
        // value() gives an empty string for a missing part, so a malformed request line leaves
        // method or path empty instead of reading out of range. Trimming removes the carriage
        // return that splitting at the line feed leaves.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon or without a name are skipped. A repeated header keeps its
            // last value, as insert() replaces.
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // Runs on the server's thread, so a handler that blocks holds up all other connections
        // too.
        m_response = m_answer(request);

        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' + reasonPhrase(m_response.status) + "\r\n";
        for (const auto& [name, value] : m_response.headers)
            head += name + ": " + value + "\r\n";
        if (m_response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(m_response.contentLength.value_or(m_response.body.size())) + "\r\n";
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);

        // Sending stops at the nearest of body size, drop point and stall point: a body of 1000
        // with a stall at 400 gives a limit of 400.
        m_limit = m_response.body.size();
        if (m_response.dropAfter)
            m_limit = std::min(m_limit, *m_response.dropAfter);
        if (m_response.stallAfter)
            m_limit = std::min(m_limit, *m_response.stallAfter);
        // Needed for an empty body as well: nothing is left to send, and this call goes straight
        // on to closing.
        pump();
    }

    // Keeps a few chunks in flight until the body, or its cut-off point, is sent.
    void pump()
    {
        // bytesWritten also fires while the closing socket flushes; without the m_closing test the
        // end would be handled twice.
        if (!m_answered || m_closing)
            return;
        // Refills only while less than 1 MiB is queued, so a large body is not copied into the
        // socket's buffer whole. bytesWritten calls back for the rest.
        while (m_sent < m_limit && m_socket->bytesToWrite() < 4 * kChunkBytes) {
            const qint64 length = std::min(kChunkBytes, m_limit - m_sent);
            if (m_response.chunked)
                m_socket->write(QByteArray::number(length, 16) + "\r\n");
            m_socket->write(m_response.body.constData() + m_sent, length);
            if (m_response.chunked)
                m_socket->write("\r\n");
            m_sent += length;
        }
        if (m_sent < m_limit)
            return;
        // A stall point at or past the end of the body does not stall; the answer then ends
        // normally.
        const bool stalls = m_response.stallAfter && *m_response.stallAfter <= m_sent && m_sent < m_response.body.size();
        if (stalls) {
            // pump() comes by again as queued bytes leave during the stall, and m_resuming keeps
            // it from starting a second timer. With no resumeAfter the connection just stays open.
            if (m_response.resumeAfter && !m_resuming) {
                m_resuming = true;
                // With this object as context, the timer's call is dropped if the connection is
                // deleted first.
                QTimer::singleShot(*m_response.resumeAfter, this, [this] {
                    m_limit = m_response.dropAfter.value_or(m_response.body.size());
                    if (m_response.onResumed)
                        m_response.onResumed();
                    pump();
                });
            }
            return;
        }
        // After what is queued has gone out: the client sees exactly m_sent body bytes.
        if (m_response.chunked && m_sent == m_response.body.size())
            m_socket->write("0\r\n\r\n");
        m_closing = true;
        m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    std::function<HttpResponse(const HttpRequest&)> m_answer;
    QByteArray m_incoming;
    HttpResponse m_response;
    bool m_answered = false;
    bool m_closing = false;
    bool m_resuming = false;
    qint64 m_sent = 0;
    qint64 m_limit = 0;
};

struct HttpTestServer::Impl final : QThread {
    Handler handler;
    mutable std::mutex mutex;
    std::vector<HttpRequest> requests;
    Scheme scheme = Scheme::http;
    std::promise<quint16> listening;
    quint16 port = 0;

    void run() override
    {
        // Both servers are created here, not in the constructor, so that they and their sockets
        // belong to this thread and its event loop. Only the chosen one listens.
        QSslServer secure;
        QTcpServer plain;
        QTcpServer& server = scheme == Scheme::https ? secure : plain;
        if (scheme == Scheme::https) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(trustedCertificate());
            configuration.setPrivateKey(QSslKey(tlsFile("localhost.key"), QSsl::Ec, QSsl::Pem));
            secure.setSslConfiguration(configuration);
        }
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            // Port 0 stands for failure; setting it still matters, because the constructor is
            // blocked on this promise.
            listening.set_value(0);
            return;
        }
        listening.set_value(server.serverPort());
        // A TLS connection becomes pending only once its handshake is done.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                new Connection(socket, &server, [this](const HttpRequest& request) {
                    {
                        // The request is recorded before the handler runs, and the lock is
                        // released first, so a handler may itself call requests() without
                        // deadlock.
                        std::lock_guard lock(mutex);
                        requests.push_back(request);
                    }
                    return handler(request);
                });
            }
        });
        exec();
    }
};

HttpTestServer::HttpTestServer(Handler handler, Scheme scheme)
    : m_impl(std::make_unique<Impl>())
{
    // Makes the certificate trusted in the caller's thread before the server's thread starts and
    // reads the default configuration.
    if (scheme == Scheme::https)
        trustedCertificate();
    m_impl->handler = std::move(handler);
    m_impl->scheme = scheme;
    auto port = m_impl->listening.get_future();
    m_impl->start();
    m_impl->port = port.get();
}

HttpTestServer::~HttpTestServer()
{
    // The thread uses the members of Impl, so it must have ended before they are destroyed.
    m_impl->quit();
    m_impl->wait();
}

QUrl HttpTestServer::url(const QByteArray& path) const
{
    const QString scheme = m_impl->scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_impl->port) + QString::fromLatin1(path));
}

std::vector<HttpRequest> HttpTestServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

} // namespace zelk::test
