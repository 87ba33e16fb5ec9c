#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelk::test {

// One request as the server read it. Header names are lower-case.
struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;

    // The header's value, or nothing when the request had none.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// What the server answers, and how it misbehaves.
struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // beside Content-Length and Connection
    QByteArray body;
    // The Content-Length sent; the body's size when not given.
    std::optional<qint64> contentLength;
    // Sends the body in chunks ("Transfer-Encoding: chunked") and no Content-Length.
    bool chunked = false;
    // Closes the connection after this many body bytes.
    std::optional<qint64> dropAfter;
    // Stops sending, connection open, after this many body bytes.
    std::optional<qint64> stallAfter;
    // Ends the stall after this long: onResumed is called and the rest is sent.
    std::optional<std::chrono::milliseconds> resumeAfter;
    std::function<void()> onResumed;
    // Called on the server's thread once every byte sent has left and the connection closed.
    std::function<void()> onClosed;

    static HttpResponse ok(QByteArray body);
    // A 206 carrying `body` as bytes first.. of a file of `total` bytes.
    static HttpResponse partial(QByteArray body, qint64 first, qint64 total);
    // What an honest server of `file` answers `request`: the part from the first byte its
    // Range asks for, or the whole file when it asks for none.
    static HttpResponse serving(const QByteArray& file, const HttpRequest& request);
    static HttpResponse redirect(const QByteArray& location, int status = 302);
};

// A small HTTP/1.1 server on 127.0.0.1, on a thread of its own, answering every request with
// what the handler gives (the handler runs on the server's thread). One request per
// connection. Records every request. Over HTTPS it presents a certificate for localhost and
// 127.0.0.1 that this process then trusts. A TLS greeting sent to a plain HTTP server gets a
// plain 400 answer, as a real server's would.
class HttpTestServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    enum class Scheme { http, https };

    explicit HttpTestServer(Handler handler, Scheme scheme = Scheme::http);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // http://127.0.0.1:<port><path>, or https://
    QUrl url(const QByteArray& path) const;

    std::vector<HttpRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelk::test
