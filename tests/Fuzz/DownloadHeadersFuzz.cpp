// The model download's response as the store reads it: a server (or whatever answers in its
// place: a captive portal, a proxy) chooses the status line, Content-Length, Content-Range and
// the body. The input's first byte says whether a partial file is already there; the rest is
// sent back byte for byte by a small server on 127.0.0.1. Whatever comes back, the download
// ends (installed, or failing with its error), installs only the right bytes, and never touches
// the partial file on an answer other than 200 or 206.

#include "FuzzTarget.h"
#include "QtFuzzEnvironment.h"

#include "Runtime/Runtime.h"
#include "ZELKSpeech/ModelStore.h"
#include "ZELKSpeech/ModelStoreError.h"
#include "ZELKSpeech/TranscribeError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using zelk::fuzz::expect;

namespace {

const QByteArray kModel = QByteArrayLiteral("ZELK-model-bytes");
const QByteArray kPartial = kModel.left(6);

// Answers every connection with the same bytes, then closes it; keeps the request heads.
class RawServer {
public:
    RawServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        expect(m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                   && ::listen(m_listener, 16) == 0
                   && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
               "the test server cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~RawServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }

    void answer(QByteArray response)
    {
        std::lock_guard lock(m_mutex);
        m_response = std::move(response);
        m_requests.clear();
    }

    QList<QByteArray> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            QByteArray head;
            char buffer[4096];
            while (!head.contains("\r\n\r\n") && head.size() < 65536) {
                pollfd reading{connection, POLLIN, 0};
                if (::poll(&reading, 1, 2000) <= 0)
                    break;
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, n);
            }
            QByteArray response;
            {
                std::lock_guard lock(m_mutex);
                m_requests.append(head);
                response = m_response;
            }
            qsizetype sent = 0;
            while (sent < response.size()) {
                const ssize_t n = ::send(connection, response.constData() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_response;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

struct Process {
    zelk::ManualExecutor executor;
    zelk::ManualClock clock;
    zelk::ScopedMainActor mainActor{executor};
    zelk::ScopedPoolOverride pool{executor};
    zelk::ScopedClock scopedClock{clock};
    RawServer server;
    QString base;
};

std::unique_ptr<Process> g_process;

// The status of a plainly written status line; none when the line is odd enough that an HTTP
// client may read it otherwise.
std::optional<int> plainStatus(const QByteArray& response)
{
    static const QRegularExpression line(QStringLiteral("^HTTP/1\\.[01] ([0-9]{3})(?: [^\\r\\n]*)?\\r\\n"));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(response));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// A failed download fails with the size or digest error, or with the store's own error for the
// network and the files; nothing else.
void checkFailure(const std::exception_ptr& failure)
{
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const zelk::TranscribeError& error) {
        expect(error.status() == -1, "the download failed with a library status");
        const bool sizeOrDigest = error.context().startsWith(QLatin1String("model download is "))
            || error.context().startsWith(QLatin1String("model checksum mismatch - got "));
        expect(sizeOrDigest, "the download failed with another TranscribeError than size or digest");
    } catch (const zelk::ModelStoreError&) {
    } catch (...) {
        expect(false, "the download failed with an unexpected kind of error");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Only the test server is ever asked.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    zelk::fuzz::prepareQtProcess(argc, argv);
    g_process = std::make_unique<Process>();
    g_process->base = zelk::fuzz::temporaryRoot() + QStringLiteral("/model-store");
    std::atexit([] { g_process.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    zelk::fuzz::beginQtInput();
    Process& p = *g_process;
    const bool withPartial = (data[0] & 1) != 0;
    QByteArray response(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    // A redirect could send the client to any host; these answers stay about the three headers.
    static const QRegularExpression location(QStringLiteral("(?i)location"));
    response = QString::fromLatin1(response).replace(location, QStringLiteral("elsewhere")).toLatin1();

    QDir(p.base).removeRecursively();
    const zelk::ModelStore store(p.base,
                                 {kModel.size(), QString::fromLatin1(QCryptographicHash::hash(kModel, QCryptographicHash::Sha256).toHex())},
                                 std::chrono::seconds(5));
    QDir().mkpath(p.base + QStringLiteral("/models"));
    if (withPartial)
        zelk::fuzz::writeWholeFile(store.partialPath(), kPartial);
    p.server.answer(response);

    std::mutex fractionsMutex;
    std::vector<double> fractions;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/model.gguf").arg(p.server.port()));
    auto handle = zelk::spawn(p.executor, store.download(url, [&](double fraction) {
        std::lock_guard lock(fractionsMutex);
        fractions.push_back(fraction);
    }));
    expect(p.executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(60)), "the download did not end");
    std::exception_ptr failure;
    try {
        handle.get();
    } catch (...) {
        failure = std::current_exception();
    }
    checkFailure(failure);

    const QList<QByteArray> requests = p.server.requests();
    expect(!requests.isEmpty(), "no request reached the server");
    const bool rangeAsked = requests.first().toLower().contains("\r\nrange: bytes=6-\r\n");
    expect(rangeAsked == withPartial, "a range was asked without a partial file, or none with one");

    QFile model(store.modelPath());
    if (!failure) {
        expect(model.open(QIODevice::ReadOnly) && model.readAll() == kModel, "a download installed other bytes");
        expect(!QFile::exists(store.partialPath()), "the partial file stayed after an install");
        std::lock_guard lock(fractionsMutex);
        expect(!fractions.empty() && fractions.back() == 1.0, "an install did not end with the fraction 1");
    } else {
        expect(!model.exists(), "a failed download left a model in place");
    }
    {
        std::lock_guard lock(fractionsMutex);
        double last = 0;
        for (double fraction : fractions) {
            expect(fraction > 0 && fraction <= 1 && fraction >= last, "a reported fraction is out of order or range");
            last = fraction;
        }
        if (failure)
            expect(fractions.empty() || fractions.back() < 1.0, "a failed download reported the fraction 1");
    }

    const std::optional<int> status = plainStatus(response);
    if (status && *status >= 200 && *status != 200 && *status != 206) {
        expect(failure != nullptr, "an answer other than 200 or 206 installed the model");
        QFile partial(store.partialPath());
        if (withPartial)
            expect(partial.open(QIODevice::ReadOnly) && partial.readAll() == kPartial,
                   "an answer other than 200 or 206 touched the partial file");
        else
            expect(!partial.exists(), "an answer other than 200 or 206 made a partial file");
    }
    return 0;
}
