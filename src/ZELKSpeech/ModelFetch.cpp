#include "ModelFetch.h"

#include "Sha256.h"
#include "ModelStoreError.h"
#include "TranscribeError.h"

#include "Platform/Files/PrivateFiles.h"
#include "Runtime/TaskContext.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zelk {

namespace {

constexpr qint64 kBlockBytes = 1'048'576;
constexpr qint64 kHashReadBytes = 4'194'304;

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString systemMessage(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message());
}

// The first byte of a "bytes first-last/total" Content-Range; none when absent or malformed.
std::optional<qint64> contentRangeStart(const QNetworkReply& reply)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/(?:\\d+|\\*)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(reply.rawHeader("Content-Range")));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 first = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(first) : std::nullopt;
}

// Receives one response into the partial file. Lives on the fetch thread.
class Transfer final : public QObject {
public:
    using Done = std::function<void(std::exception_ptr)>;

    Transfer(QNetworkAccessManager& manager, const ModelFetch::Plan& plan, Done done)
        : m_manager(manager)
        , m_plan(plan)
        , m_done(std::move(done))
    {
        m_buffer.reserve(std::size_t(kBlockBytes));
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_plan.inactivityTimeout);
        QObject::connect(&m_idle, &QTimer::timeout, this, [this] { timedOut(); });
    }

    ~Transfer() override
    {
        // Destroying the reply aborts the transfer; it must not call back into a half-gone
        // object. The partial file is closed by m_file and stays for a later attempt.
        if (m_reply)
            m_reply->disconnect(this);
    }

    void start()
    {
        guarded([this] { begin(); });
    }

private:
    enum class Mode { undecided, write, discard };

    void begin()
    {
        QString reason;
        if (!PrivateFiles::makeFolder(m_plan.modelsFolder, &reason))
            throw ModelStoreError(QStringLiteral("Could not create the folder %1: %2").arg(m_plan.modelsFolder, reason));

        const QFileInfo partial(m_plan.partialPath);
        m_partialSize = partial.exists() ? partial.size() : 0;

        QNetworkRequest request(m_plan.source);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Bytes exactly as stored: a compressed body would not match the range, the size or
        // the digest.
        request.setRawHeader("Accept-Encoding", "identity");
        if (m_partialSize > 0 && m_partialSize < m_plan.expected.bytes) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(m_partialSize) + '-');
            m_rangeSent = true;
        }

        m_reply.reset(m_manager.get(request));
        // Received bytes wait in memory only this far ahead of the disk: a slow disk slows the
        // transfer down instead of filling the memory with the model.
        m_reply->setReadBufferSize(4 * kBlockBytes);
        QObject::connect(m_reply.get(), &QNetworkReply::readyRead, this, [this] { guarded([this] { received(); }); });
        QObject::connect(m_reply.get(), &QNetworkReply::metaDataChanged, this, [this] { m_idle.start(); });
        QObject::connect(m_reply.get(), &QNetworkReply::redirected, this, [this] { m_idle.start(); });
        QObject::connect(m_reply.get(), &QNetworkReply::finished, this, [this] { guarded([this] { ended(); }); });
        m_idle.start();
    }

    // A response arrived when it has a status; then, once, what to do with its body.
    void decide()
    {
        const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusValue.isValid() ? statusValue.toInt() : 0;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);

        if (status == 206 && m_rangeSent && contentRangeStart(*m_reply) == m_partialSize) {
            resume();
        } else if ((status == 200 || status == 206)
                   && (!length.isValid() || length.toLongLong() == m_plan.expected.bytes)) {
            // A body sent without its length (chunked) may well be the model: its size and
            // digest decide once it is in.
            startOver();
        } else {
            // An error page, a captive portal's answer or a body of another size: counted for
            // the size error, never written over a partial file that may be good.
            m_mode = Mode::discard;
        }
    }

    void resume()
    {
        // The digest covers the whole file, so the part already on disk goes first.
        QFile existing(m_plan.partialPath);
        if (!existing.open(QIODevice::ReadOnly))
            throw fileError(QStringLiteral("Could not read %1: %2"), existing);
        std::vector<char> block(static_cast<std::size_t>(kHashReadBytes));
        qint64 left = m_partialSize;
        while (left > 0) {
            // A quit must not wait for the rest of a large part to be read.
            if (QThread::currentThread()->isInterruptionRequested())
                throw CancellationError();
            const qint64 got = existing.read(block.data(), std::min(left, kHashReadBytes));
            if (got <= 0)
                throw fileError(QStringLiteral("Could not read %1: %2"), existing);
            m_hash.add(block.data(), std::size_t(got));
            left -= got;
        }
        existing.close();

        m_file.setFileName(m_plan.partialPath);
        PrivateFiles::narrow(m_plan.partialPath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            throw fileError(QStringLiteral("Could not write %1: %2"), m_file);
        m_count = m_partialSize;
        m_mode = Mode::write;
        // Hashing a large part may take a while; that time is not the server's silence.
        m_idle.start();
    }

    void startOver()
    {
        QFile::remove(m_plan.partialPath);
        m_file.setFileName(m_plan.partialPath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, PrivateFiles::kFile))
            throw fileError(QStringLiteral("Could not write %1: %2"), m_file);
        m_count = 0;
        m_mode = Mode::write;
    }

    void received()
    {
        m_idle.start();
        if (m_mode == Mode::undecided)
            decide();
        take();
    }

    // Moves what the reply holds into the buffer, one block at a time.
    void take()
    {
        while (m_reply->bytesAvailable() > 0) {
            const std::size_t used = m_buffer.size();
            const qint64 room = kBlockBytes - qint64(used);
            m_buffer.resize(std::size_t(kBlockBytes));
            const qint64 got = m_reply->read(m_buffer.data() + used, std::min(room, m_reply->bytesAvailable()));
            m_buffer.resize(used + std::size_t(std::max<qint64>(got, 0)));
            if (got <= 0)
                break;
            const qint64 received = m_count + qint64(m_buffer.size());
            if (received > m_plan.expected.bytes)
                throw sizeError(received);
            if (qint64(m_buffer.size()) >= kBlockBytes)
                store(true);
        }
    }

    // Appends the buffer to the file (when writing), counts it and reports progress.
    void store(bool report)
    {
        if (m_mode == Mode::write) {
            writeAll(m_buffer.data(), qint64(m_buffer.size()));
            m_hash.add(m_buffer.data(), m_buffer.size());
        }
        m_count += qint64(m_buffer.size());
        m_buffer.clear();
        if (report && m_mode == Mode::write) {
            const double fraction = double(m_count) / double(m_plan.expected.bytes);
            if (fraction - m_lastReported >= 0.01) {
                m_plan.progress(fraction);
                m_lastReported = fraction;
            }
        }
    }

    // Writes the whole block to the (unbuffered) file. A write that stops part-way (a full
    // disk, a file-size limit) is tried again for the rest, so the system names its reason.
    void writeAll(const char* data, qint64 length)
    {
        const int fd = m_file.handle();
        while (length > 0) {
            const ssize_t written = ::write(fd, data, std::size_t(length));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw ModelStoreError(QStringLiteral("Could not write %1: %2")
                                          .arg(m_plan.partialPath, systemMessage(std::error_code(errno, std::generic_category()))));
            }
            data += written;
            length -= written;
        }
    }

    void ended()
    {
        m_idle.stop();
        if (m_timedOut)
            throw ModelStoreError(QStringLiteral("The request timed out."));
        const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool answered = statusValue.isValid();
        const int status = statusValue.toInt();
        if (m_reply->error() != QNetworkReply::NoError && status >= 300 && status < 400) {
            // A redirect that was not followed (another scheme, a loop, HTTPS to HTTP, a
            // target that failed): no body of the model's source came, the transport says why.
            throw ModelStoreError(m_reply->errorString());
        }
        if (m_mode == Mode::undecided && answered)
            decide();
        if (m_mode == Mode::undecided)
            throw ModelStoreError(m_reply->errorString());
        take();
        if (m_mode == Mode::discard) {
            // Whatever the transport said, this body was not the model.
            store(false);
            throw sizeError(m_count);
        }
        if (m_reply->error() != QNetworkReply::NoError)
            throw ModelStoreError(m_reply->errorString());
        install();
    }

    void install()
    {
        if (!m_buffer.empty())
            store(false);
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            throw fileError(QStringLiteral("Could not write %1: %2"), m_file);
        if (m_count != m_plan.expected.bytes)
            throw sizeError(m_count);

        try {
            ModelStore::checkDigest(m_hash.hexDigest(), m_plan.expected.sha256);
        } catch (...) {
            QFile::remove(m_plan.partialPath);
            throw;
        }

        // One rename: an installed file is replaced only by a verified one, and there is never
        // a moment without either.
        std::error_code error;
        std::filesystem::rename(fsPath(m_plan.partialPath), fsPath(m_plan.modelPath), error);
        if (error) {
            throw ModelStoreError(QStringLiteral("Could not move %1 to %2: %3")
                                      .arg(m_plan.partialPath, m_plan.modelPath, systemMessage(error)));
        }
        m_plan.progress(1.0);
        finish(nullptr);
    }

    void timedOut()
    {
        m_timedOut = true;
        m_reply->abort();
    }

    TranscribeError sizeError(qint64 count) const
    {
        return TranscribeError(-1, QStringLiteral("model download is %1 bytes, expected %2")
                                       .arg(QString::number(count), QString::number(m_plan.expected.bytes)));
    }

    static ModelStoreError fileError(const QString& format, const QFile& file)
    {
        return ModelStoreError(format.arg(file.fileName(), file.errorString()));
    }

    template <typename F>
    void guarded(F&& step)
    {
        if (m_over)
            return;
        try {
            step();
        } catch (...) {
            finish(std::current_exception());
        }
    }

    void finish(std::exception_ptr failure)
    {
        if (m_over)
            return;
        m_over = true;
        m_idle.stop();
        m_file.close();
        m_done(std::move(failure));
    }

    QNetworkAccessManager& m_manager;
    const ModelFetch::Plan& m_plan;
    Done m_done;
    std::unique_ptr<QNetworkReply> m_reply;
    QTimer m_idle;
    QFile m_file;
    Sha256 m_hash;
    std::vector<char> m_buffer;
    Mode m_mode = Mode::undecided;
    qint64 m_partialSize = 0;
    qint64 m_count = 0;
    double m_lastReported = 0;
    bool m_rangeSent = false;
    bool m_timedOut = false;
    bool m_over = false;
};

} // namespace

ModelFetch::ModelFetch(Plan plan)
    : m_plan(std::move(plan))
{
}

ModelFetch::~ModelFetch()
{
    cancel();
    wait();
}

void ModelFetch::cancel()
{
    requestInterruption();
    quit();
}

void ModelFetch::run()
{
    std::exception_ptr failure;
    bool done = false;
    {
        QNetworkAccessManager manager;
        Transfer transfer(manager, m_plan, [&](std::exception_ptr outcome) {
            failure = std::move(outcome);
            done = true;
            quit();
        });
        transfer.start();
        if (!done && !isInterruptionRequested())
            exec();
        if (!done)
            failure = std::make_exception_ptr(CancellationError());
    }
    // The last step: the waiting task may destroy this object as soon as it is settled.
    const Promise<void> outcome = m_outcome;
    if (failure)
        outcome.reject(failure);
    else
        outcome.resolve();
}

} // namespace zelk
