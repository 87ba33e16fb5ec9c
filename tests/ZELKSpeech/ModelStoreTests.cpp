// The model store against a small HTTP server of our own on 127.0.0.1: fresh and resumed
// downloads, answers that must not touch the partial file, size and digest checks, the
// replacement of an installed file, progress and the store's file checks.

#include "FileSizeLimit.h"
#include "HttpTestServer.h"
#include "TextPrinters.h"
#include "RuntimeFixture.h"
#include "TestFiles.h"

#include "ZELKSpeech/ModelStore.h"
#include "ZELKSpeech/ModelStoreError.h"
#include "ZELKSpeech/TranscribeError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::test {
namespace {

// The block size the expectations below are counted in: the download writes to disk, and can
// report progress, one such block at a time.
constexpr qint64 kMiB = 1'048'576;

// Bytes that differ at every position, so a misplaced block changes the digest.
QByteArray makeBody(qint64 size, quint32 seed = 1)
{
    // Can stay uninitialised because the loop below writes each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qint64 i = 0; i < size; ++i) {
        // A linear congruential step in unsigned 32-bit arithmetic, where overflow wraps by
        // definition. The bytes depend on the seed alone, so one seed gives the same prefix at any
        // size, and another seed gives a different file.
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator have short cycles: the
        // lowest byte would repeat every 256 steps, and a block shifted by a multiple of that
        // would look the same.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// toHex() gives lower-case digits, and the store compares digests letter for letter, so expected
// values have to come in this form.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// How a download ended: "ok", or the error's type and text.
QString outcomeOf(const std::exception_ptr& failure)
{
    if (!failure)
        return QStringLiteral("ok");
    try {
        // Rethrowing makes the type behind the exception_ptr available to the handlers. The
        // specific ones stand before std::exception, which would otherwise catch those that derive
        // from it.
        std::rethrow_exception(failure);
    } catch (const TranscribeError& error) {
        return QStringLiteral("TranscribeError: ") + error.context();
    } catch (const ModelStoreError& error) {
        return QStringLiteral("ModelStoreError: ") + error.errorDescription();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
}

// The count includes what was already on disk: a resumed download that ends at 2 MiB reports
// 2097152, not the bytes of its last answer.
QString sizeError(qint64 count, qint64 expected)
{
    return QStringLiteral("TranscribeError: model download is %1 bytes, expected %2").arg(count).arg(expected);
}

// Gives each test its own temporary folder, a generated model body and a store that expects this
// body's size and digest. A test sets up the files on disk and a server, runs the download, then
// compares the outcome text, the partial file and the installed file.
class ModelStoreTest : public RuntimeTest {
protected:
    // Made up front because tests write a partial or an installed file before a download has had
    // the chance to create the folder.
    ModelStoreTest() { QDir().mkpath(store.baseDirectory() + QStringLiteral("/models")); }

    // Runs a download to its end; gives its failure (null on success).
    std::exception_ptr download(const QUrl& from, const ModelStore& with)
    {
        // The callback takes the lock because reports can come from a thread other than the
        // test's. It holds the store by reference, so the store has to outlive the download.
        auto handle = spawn(executor, with.download(from, [this, &with](double fraction) {
            std::lock_guard lock(m_mutex);
            m_fractions.push_back(fraction);
            // Looked up at the moment of the report, so a test can tell whether 1.0 came before or
            // after the file was put in place.
            m_installedAtReport.push_back(QFile::exists(with.modelPath()));
        }));
        EXPECT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(60)));
        // After a timeout there is no result to fetch yet, so the helper returns an error of its
        // own instead of calling get().
        if (!handle.isFinished())
            return std::make_exception_ptr(std::runtime_error("download did not end"));
        try {
            handle.get();
            return nullptr;
        } catch (...) {
            // Handed back as a value, so success and failure can be compared in the same way
            // through outcomeOf().
            return std::current_exception();
        }
    }
    std::exception_ptr download(const QUrl& from) { return download(from, store); }

    std::vector<double> fractions() const
    {
        std::lock_guard lock(m_mutex);
        return m_fractions;
    }
    std::vector<bool> installedAtReport() const
    {
        std::lock_guard lock(m_mutex);
        return m_installedAtReport;
    }

    void writePartial(const QByteArray& bytes) { writeFile(store.partialPath(), bytes); }
    QByteArray partial() const { return readFile(store.partialPath()); }
    QByteArray installed() const { return readFile(store.modelPath()); }

    // The order of dir, body and store matters: members are initialised as declared, and store
    // reads the other two. Destruction runs backwards, so the folder is removed after both are
    // gone.
    QTemporaryDir dir;
    // Three whole blocks and a tail.
    const QByteArray body = makeBody(3 * kMiB + 4321);
    const ModelStore store{dir.path(), {body.size(), sha256Hex(body)}};

    // Mutable so that the const accessors can lock it.
    mutable std::mutex m_mutex;
    std::vector<double> m_fractions;

private:
    std::vector<bool> m_installedAtReport;
};

// The server a well-behaved source is: 206 from the requested byte, 200 without a range.
TEST_F(ModelStoreTest, AFreshDownloadAsksForTheWholeFileAndInstallsIt)
{
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });

    EXPECT_EQ(outcomeOf(download(server.url("/model"))), QStringLiteral("ok"));

    ASSERT_EQ(server.requests().size(), 1u);
    // Nothing is on disk yet, so there is no offset to resume from.
    EXPECT_FALSE(server.requests()[0].header("Range").has_value());
    EXPECT_EQ(installed(), body);
    EXPECT_FALSE(QFile::exists(store.partialPath()));
    EXPECT_TRUE(store.isInstalled());
    // n is 3150049, so the reports are about 0.333, 0.666, 0.999 and 1.0. A block is far more than
    // 1% of this small body, so each one is reported. The tail of 4321 bytes gets no report of its
    // own before the file is installed.
    const double n = double(body.size());
    EXPECT_EQ(fractions(), (std::vector<double>{kMiB / n, 2 * kMiB / n, 3 * kMiB / n, 1.0}));
    // 1.0 comes once the file is in place, and only then.
    EXPECT_EQ(installedAtReport(), (std::vector<bool>{false, false, false, true}));
}

TEST_F(ModelStoreTest, APartialFileIsResumedFromItsSizeWhenTheServerAnswers206)
{
    // An offset inside the second block, so the resumed blocks do not line up with those of a
    // fresh download. The header has to read bytes=1048593-.
    const qint64 had = kMiB + 17;
    writePartial(body.left(had));
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });

    EXPECT_EQ(outcomeOf(download(server.url("/model"))), QStringLiteral("ok"));

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Range"), QByteArray("bytes=" + QByteArray::number(had) + "-"));
    EXPECT_EQ(installed(), body);
    // Counting starts at the size on disk; the last reported fraction starts at 0.
    ASSERT_FALSE(fractions().empty());
    // (1048593 + 1048576) / 3150049, about 0.666: the bytes found on disk plus one new block.
    EXPECT_EQ(fractions().front(), double(had + kMiB) / double(body.size()));
    EXPECT_EQ(fractions().back(), 1.0);
}

TEST_F(ModelStoreTest, AModelSentWithoutItsLengthIsCheckedBySizeAndDigest)
{
    struct Case {
        const char* name;
        qint64 had; // bytes of a partial file the server ignores
        QByteArray sent;
        QString outcome;
    };
    // Same length but different bytes, so the size check lets it through and the digest has to
    // catch it.
    const QByteArray wrong = makeBody(body.size(), 9);
    const std::vector<Case> cases = {
        {"no partial file", 0, body, QStringLiteral("ok")},
        {"a partial file, the range ignored", kMiB + 5, body, QStringLiteral("ok")},
        {"a body one byte short", 0, body.left(body.size() - 1), sizeError(body.size() - 1, body.size())},
        {"another file of the same size", 0, wrong,
         QStringLiteral("TranscribeError: model checksum mismatch - got %1, expected %2")
             .arg(sha256Hex(wrong), sha256Hex(body))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder. A file left by the case before would change how this one
        // starts, or would satisfy the check for an installed file by itself.
        QFile::remove(store.modelPath());
        QFile::remove(store.partialPath());
        if (c.had > 0)
            writePartial(body.left(c.had));
        HttpTestServer server(
            [&](const HttpRequest&) {
                HttpResponse response = HttpResponse::ok(c.sent);
                // Chunked encoding carries no Content-Length, so the size is known only when the
                // body has ended. The store has to take the data first and judge it afterwards.
                response.chunked = true;
                return response;
            },
            HttpTestServer::Scheme::https);

        EXPECT_EQ(outcomeOf(download(server.url("/model"))), c.outcome);
        EXPECT_EQ(QFile::exists(store.modelPath()), c.outcome == QStringLiteral("ok"));
    }
}

TEST_F(ModelStoreTest, ARedirectThatCannotBeFollowedFailsWithTheTransportsReason)
{
    // The model itself, over plain HTTP and over HTTPS.
    HttpTestServer plain([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });
    // A reachable copy of the model, so the failure comes from the refused step from HTTPS down to
    // HTTP and not from a dead address.
    const QByteArray plainModel = plain.url("/model").toEncoded();
    // Sends a TLS client to the port of the plain server, which cannot complete a handshake.
    const QByteArray plainPortOverTls = "https://127.0.0.1:" + QByteArray::number(plain.url("/").port()) + "/model";
    struct Case {
        const char* name;
        QByteArray location;
        QString reason; // the start of the transport's words; the TLS library adds its own
    };
    // The loop case works because "/hub" is resolved against the answering server, which redirects
    // there again until the transport's redirect limit is reached.
    const std::vector<Case> cases = {
        {"to a local file", "file:///etc/hostname", QStringLiteral("Unknown protocol specified")},
        {"to FTP", "ftp://127.0.0.1:1/model", QStringLiteral("Unknown protocol specified")},
        {"to a data URL", "data:application/octet-stream;base64,AAAA", QStringLiteral("Unknown protocol specified")},
        {"in a loop", "/hub", QStringLiteral("Too many redirects")},
        {"from HTTPS to HTTP", plainModel, QStringLiteral("Insecure redirect")},
        {"to a server whose TLS handshake fails", plainPortOverTls, QStringLiteral("SSL handshake failed: ")},
    };
    const QByteArray good = body.left(kMiB + 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePartial(good);
        HttpTestServer hub([&](const HttpRequest&) { return HttpResponse::redirect(c.location); },
                           HttpTestServer::Scheme::https);

        const QString outcome = outcomeOf(download(hub.url("/hub")));
        EXPECT_TRUE(outcome.startsWith(QStringLiteral("ModelStoreError: ") + c.reason)) << outcome.toStdString();
        // No model bytes arrived in these cases, so the part that can be resumed has to be exactly
        // as it was.
        EXPECT_EQ(partial(), good);
        EXPECT_FALSE(QFile::exists(store.modelPath()));
    }
}

TEST_F(ModelStoreTest, AFileSizeLimitReachedPartWayThroughABlockIsReportedWithTheSystemsReason)
{
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });
    // 1.5 MiB: the first block fits, and the write of the second stops halfway, at byte 1572864.
    const qint64 limit = kMiB + kMiB / 2;
    QString outcome;
    {
        // Kept in a scope of its own so that the limit is gone before the next download, which has
        // to write all 3150049 bytes. Such a limit applies to the whole process, so other files
        // written inside the scope would be held to it too.
        FileSizeLimit limited(rlim_t(limit + 0));
        ASSERT_TRUE(limited.ok());
        outcome = outcomeOf(download(server.url("/model")));
    }
    EXPECT_EQ(outcome, QStringLiteral("ModelStoreError: Could not write %1: File too large").arg(store.partialPath()));
    // Whatever reached the disk stays and is resumed from.
    EXPECT_EQ(partial(), body.left(limit));
    EXPECT_EQ(outcomeOf(download(server.url("/model"))), QStringLiteral("ok"));
    EXPECT_EQ(installed(), body);
}

TEST_F(ModelStoreTest, ACancelWhileAResumedPartIsHashedStopsTheHashing)
{
    // A sparse part far too large to hash within the test's time limit (minutes), so only a
    // hash loop that heeds the cancel lets the download end in time.
    const qint64 had = qint64(256) << 30;
    // 256 GiB are present of an expected 512 GiB, so the download asks to resume. The cast to
    // qint64 above is needed because 256 << 30 does not fit an int.
    const ModelStore huge{dir.path(), {2 * had, sha256Hex(body)}};
    {
        QFile part(huge.partialPath());
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        // resize() extends the file without writing data, so on a file system with sparse files it
        // takes almost no space.
        ASSERT_TRUE(part.resize(had));
    }
    // Set in the server's callback and read by the waiting test, hence atomic.
    std::atomic<bool> answered = false;
    HttpTestServer server([&](const HttpRequest&) {
        // A proper continuation from the requested byte, so the store accepts it and has to hash
        // the existing part before it can add to it.
        HttpResponse response = HttpResponse::partial(body.left(kMiB), had, 2 * had);
        response.onClosed = [&] {
            answered = true;
            // Wakes the test's executor to look again.
            executor.enqueue([] {});
        };
        return response;
    });

    auto handle = spawn(executor, huge.download(server.url("/model"), [](double) {}));
    ASSERT_TRUE(executor.runUntil([&] { return answered.load(); }, std::chrono::seconds(30)));
    // The answer is in; give the fetch's thread a moment to be well into the part.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(30)));

    EXPECT_THROW(handle.get(), CancellationError);
    // The unchanged size shows that the received block was not appended.
    EXPECT_EQ(QFileInfo(huge.partialPath()).size(), had);
    EXPECT_FALSE(QFile::exists(huge.modelPath()));
}

TEST_F(ModelStoreTest, ARedirectedRangeRequestKeepsItsRange)
{
    // Two whole blocks, 2097152 bytes, which is the number both requests must carry in their Range
    // header.
    const qint64 had = 2 * kMiB;
    writePartial(body.left(had));
    HttpTestServer server([&](const HttpRequest& request) {
        if (request.path == "/hub")
            return HttpResponse::redirect("/cdn/model");
        return HttpResponse::serving(body, request);
    });

    EXPECT_EQ(outcomeOf(download(server.url("/hub"))), QStringLiteral("ok"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, QByteArray("/cdn/model"));
    // Checked on both requests because the installed file cannot show a loss: if the redirect
    // dropped the header, the server would send the full file with a 200 and the download would
    // still succeed.
    for (const HttpRequest& request : requests)
        EXPECT_EQ(request.header("Range"), QByteArray("bytes=2097152-")) << request.path.toStdString();
    EXPECT_EQ(installed(), body);
}

// Answers that start the file over: the partial file is recreated and filled from byte 0.
TEST_F(ModelStoreTest, AnswersThatStartOverReplaceThePartialFile)
{
    struct Case {
        const char* name;
        QByteArray partial;
        // False when the partial file is at least as large as the model, since then there is no
        // rest to ask for.
        bool rangeExpected;
        std::function<HttpResponse(const QByteArray&)> answer;
    };
    // Not a prefix of the body, so if these bytes were kept, the digest would fail and the case
    // with it.
    const QByteArray garbage = makeBody(kMiB + 5, 99);
    const std::vector<Case> cases = {
        {"the range ignored with a 200", garbage, true, [](const QByteArray& file) { return HttpResponse::ok(file); }},
        {"a 206 from another byte than asked", garbage, true,
         [](const QByteArray& file) { return HttpResponse::partial(file, 0, file.size()); }},
        {"a partial as large as the model", makeBody(body.size(), 7), false,
         [](const QByteArray& file) { return HttpResponse::ok(file); }},
        {"a partial larger than the model", makeBody(body.size() + 1, 7), false,
         [](const QByteArray& file) { return HttpResponse::ok(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(store.modelPath());
        writePartial(c.partial);
        HttpTestServer server([&](const HttpRequest&) { return c.answer(body); });

        EXPECT_EQ(outcomeOf(download(server.url("/model"))), QStringLiteral("ok"));

        // One request is enough: the store starts the file over with the answer it already has
        // instead of asking again.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].header("Range").has_value(), c.rangeExpected);
        EXPECT_EQ(installed(), body);
    }
}

// Answers that are not the model never touch a partial file that may be good.
TEST_F(ModelStoreTest, AnswersThatAreNotTheModelLeaveThePartialFileAlone)
{
    struct Case {
        const char* name;
        HttpResponse response;
        // The byte count the size error must name, or -1 when the exact count depends on how much
        // was received before the stop.
        qint64 counted;
    };
    HttpResponse notFound;
    notFound.status = 404;
    notFound.body = "no such file";
    HttpResponse emptyError;
    emptyError.status = 503;
    HttpResponse portal = HttpResponse::ok("<html>log in to the hotel network</html>");
    portal.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    HttpResponse hugeError;
    hugeError.status = 500;
    hugeError.body = makeBody(body.size() + kMiB, 3);
    // The status code does not show in the outcome. The 404 with its 12-byte body is reported as a
    // download of 12 bytes where 3150049 were expected.
    const std::vector<Case> cases = {
        {"a 404 with a body", notFound, notFound.body.size()},
        {"a 503 without a body", emptyError, 0},
        {"a 200 of another size", portal, portal.body.size()},
        // Receiving stops once the body passes the expected size.
        {"an error body larger than the model", hugeError, -1},
    };
    const QByteArray good = body.left(kMiB + 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePartial(good);
        HttpTestServer server([&](const HttpRequest&) { return c.response; });

        const QString outcome = outcomeOf(download(server.url("/model")));

        if (c.counted >= 0) {
            EXPECT_EQ(outcome, sizeError(c.counted, body.size()));
        } else {
            EXPECT_TRUE(outcome.startsWith(QStringLiteral("TranscribeError: model download is "))) << outcome.toStdString();
            // The count must differ from the full 4198625 bytes of the error body, which shows
            // that it was not received to its end.
            EXPECT_NE(outcome, sizeError(hugeError.body.size(), body.size()));
        }
        EXPECT_EQ(partial(), good);
        EXPECT_FALSE(QFile::exists(store.modelPath()));
    }
}

TEST_F(ModelStoreTest, BodiesOfTheWrongSizeFailAndKeepWhatWasWritten)
{
    struct Case {
        const char* name;
        qint64 had;
        qint64 sent; // bytes of the rest of the file the 206 carries
        qint64 partialAfter;
        qint64 counted; // -1: only "passed the expected size"
    };
    const qint64 n = body.size();
    // In the second case 5 bytes on disk and three blocks make 3145733, which leaves 4316 bytes up
    // to the expected 3150049. The next data passes that size, so it is dropped as a whole rather
    // than cut to fit.
    const std::vector<Case> cases = {
        {"a rest 10 bytes short", kMiB, n - kMiB - 10, n - 10, n - 10},
        // Three whole blocks reach the file; the bytes past the size never do.
        {"a rest longer than the model", 5, n - 5 + kMiB, 5 + 3 * kMiB, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePartial(body.left(c.had));
        // Goes on past the model's end, so the 206 can carry more than the rest, and what was kept
        // can still be compared with a known sequence.
        const QByteArray longer = body + makeBody(2 * kMiB, 5);
        HttpTestServer server([&](const HttpRequest&) {
            HttpResponse response = HttpResponse::partial(longer.mid(c.had, c.sent), c.had, n);
            return response;
        });

        const QString outcome = outcomeOf(download(server.url("/model")));

        if (c.counted >= 0)
            EXPECT_EQ(outcome, sizeError(c.counted, n));
        else
            EXPECT_TRUE(outcome.startsWith(QStringLiteral("TranscribeError: model download is "))) << outcome.toStdString();
        EXPECT_EQ(partial(), longer.left(c.partialAfter));
        EXPECT_FALSE(QFile::exists(store.modelPath()));
    }
}

TEST_F(ModelStoreTest, ADroppedConnectionKeepsTheWholeBlocksAndTheNextAttemptResumes)
{
    constexpr qint64 kSent = kMiB + kMiB / 2;
    HttpResponse cut = HttpResponse::ok(body);
    cut.dropAfter = kSent;
    QString outcome;
    {
        HttpTestServer server([&](const HttpRequest&) { return cut; });
        outcome = outcomeOf(download(server.url("/model")));
    }
    if (outcome.startsWith(QStringLiteral("ModelStoreError: "))) {
        // The transport reports the cut: the half block in the buffer is not written.
        EXPECT_EQ(partial(), body.left(kMiB));
    } else {
        // Under load Qt may end such a reply without an error, as if the body were complete:
        // then what came is kept to its last byte and the size check fails.
        EXPECT_EQ(outcome, sizeError(kSent, body.size()));
        EXPECT_EQ(partial(), body.left(kSent));
    }
    EXPECT_FALSE(QFile::exists(store.modelPath()));

    // Either 1048576 or 1572864, depending on which of the two endings occurred. The next request
    // has to start from whatever was kept.
    const qint64 kept = partial().size();
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });
    EXPECT_EQ(outcomeOf(download(server.url("/model"))), QStringLiteral("ok"));
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=" + QByteArray::number(kept) + "-");
    EXPECT_EQ(installed(), body);
}

TEST_F(ModelStoreTest, AServerThatFallsSilentTimesOutAndKeepsThePartialFile)
{
    // Same folder and expectations as the fixture's store, but with a timeout of one second, so
    // the test does not have to sit through a longer silence.
    const ModelStore impatient{dir.path(), store.expected(), std::chrono::seconds(1)};
    HttpResponse stalled = HttpResponse::ok(body);
    // Ten bytes past the first block: that block is written, while the ten bytes are still in the
    // buffer at the timeout and do not reach the file.
    stalled.stallAfter = kMiB + 10;
    HttpTestServer server([&](const HttpRequest&) { return stalled; });

    EXPECT_EQ(outcomeOf(download(server.url("/model"), impatient)), QStringLiteral("ModelStoreError: The request timed out."));
    EXPECT_EQ(partial(), body.left(kMiB));
}

TEST_F(ModelStoreTest, ACancelledDownloadStopsAtOnceAndKeepsThePartialFile)
{
    HttpResponse stalled = HttpResponse::ok(body);
    stalled.stallAfter = kMiB + 10;
    HttpTestServer server([&](const HttpRequest&) { return stalled; });

    // Spawned here and not through the download() helper, which waits for the end and leaves no
    // moment to cancel.
    auto handle = spawn(executor, store.download(server.url("/model"), [this](double fraction) {
        {
            // The lock is released before the wake-up below, because the condition looked at next
            // takes the same mutex.
            std::lock_guard lock(m_mutex);
            m_fractions.push_back(fraction);
        }
        // Wakes the test's executor to look again.
        executor.enqueue([] {});
    }));
    // The first block is on disk, and the server has gone silent.
    ASSERT_TRUE(executor.runUntil([&] { return !fractions().empty(); }, std::chrono::seconds(30)));
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(30)));

    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_EQ(partial(), body.left(kMiB));
    EXPECT_FALSE(QFile::exists(store.modelPath()));
}

TEST_F(ModelStoreTest, AWrongDigestDeletesThePartialFileAndNamesBothDigests)
{
    QByteArray wrong = body;
    // Flips one bit in the third block, at offset 2097153. The size stays right, so the digest has
    // to notice it.
    wrong[qsizetype(2 * kMiB + 1)] = char(wrong[qsizetype(2 * kMiB + 1)] ^ 0x01);
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(wrong, request); });

    EXPECT_EQ(outcomeOf(download(server.url("/model"))),
              QStringLiteral("TranscribeError: model checksum mismatch - got ") + sha256Hex(wrong)
                  + QStringLiteral(", expected ") + sha256Hex(body));
    // A wrong digest does not tell which bytes are bad, so no part of the file is worth resuming
    // from. After a size error, by contrast, the part is kept.
    EXPECT_FALSE(QFile::exists(store.partialPath()));
    EXPECT_FALSE(QFile::exists(store.modelPath()));
}

TEST_F(ModelStoreTest, AResumedPartWithWrongBytesFailsTheDigest)
{
    // The part on disk is hashed too: a resumed download cannot hide a corrupt beginning.
    writePartial(makeBody(kMiB, 42));
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });

    // The rest of the file is right and the size adds up, so the bad first MiB shows in the digest
    // alone.
    EXPECT_TRUE(outcomeOf(download(server.url("/model"))).startsWith(QStringLiteral("TranscribeError: model checksum mismatch")));
    EXPECT_FALSE(QFile::exists(store.partialPath()));
}

TEST_F(ModelStoreTest, AStaleInstalledFileIsReplacedOnlyByAFileThatPassedBothChecks)
{
    // Right in size and wrong in content, so isInstalled() would accept it. The download has to
    // run and replace it all the same.
    const QByteArray stale = makeBody(body.size(), 11);
    writeFile(store.modelPath(), stale);
    QByteArray wrongDigest = body;
    wrongDigest[0] = char(wrongDigest[0] ^ 0x40);
    // Carries the second MiB and nothing after it, so with the first MiB on disk the total comes
    // to 2097152 bytes.
    HttpResponse shortBody = HttpResponse::partial(body.mid(kMiB, kMiB), kMiB, body.size());

    {
        HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(wrongDigest, request); });
        EXPECT_TRUE(outcomeOf(download(server.url("/model"))).contains(QStringLiteral("checksum mismatch")));
        EXPECT_EQ(installed(), stale);
    }
    {
        // Written anew, because the failed digest in the step before deleted the partial file.
        writePartial(body.left(kMiB));
        HttpTestServer server([&](const HttpRequest&) { return shortBody; });
        EXPECT_EQ(outcomeOf(download(server.url("/model"))), sizeError(2 * kMiB, body.size()));
        EXPECT_EQ(installed(), stale);
    }
    // This download resumes from the 2 MiB the short answer left behind, and the stale file is
    // exchanged once the completed file has passed.
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });
    EXPECT_EQ(outcomeOf(download(server.url("/model"))), QStringLiteral("ok"));
    EXPECT_EQ(installed(), body);
    EXPECT_FALSE(QFile::exists(store.partialPath()));
}

TEST_F(ModelStoreTest, AStoreWithoutADigestInstallsNothing)
{
    // A store made without a digest does not skip the check: the comparison fails, and the body is
    // not installed although its size and bytes are right.
    const ModelStore unverifiable{dir.path(), {body.size(), QString()}};
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });

    EXPECT_EQ(outcomeOf(download(server.url("/model"), unverifiable)),
              QStringLiteral("TranscribeError: model checksum mismatch - got ") + sha256Hex(body) + QStringLiteral(", expected "));
    EXPECT_FALSE(QFile::exists(store.modelPath()));
}

TEST_F(ModelStoreTest, FailuresBeforeAnyAnswerLeaveThePartialFileAlone)
{
    const QByteArray good = body.left(kMiB);
    writePartial(good);
    QUrl closedPort;
    {
        // Serves to obtain a port that was just in use. Once the server is destroyed at the end of
        // the scope, nothing accepts a connection there.
        HttpTestServer gone([](const HttpRequest&) { return HttpResponse(); });
        closedPort = gone.url("/model");
    }
    const QString outcome = outcomeOf(download(closedPort));
    // The transport's wording is left open. What counts is the error type: a TranscribeError here
    // would mean that the store had judged a body it never received.
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("ModelStoreError: "))) << outcome.toStdString();
    EXPECT_EQ(partial(), good);
}

TEST_F(ModelStoreTest, AModelsFolderThatCannotBeMadeFailsBeforeAnyRequest)
{
    // A regular file where the data folder must be.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    writeFile(blocked, "a file");
    const ModelStore nowhere{blocked, store.expected()};
    HttpTestServer server([&](const HttpRequest& request) { return HttpResponse::serving(body, request); });

    const QString outcome = outcomeOf(download(server.url("/model"), nowhere));

    EXPECT_TRUE(outcome.startsWith(QStringLiteral("ModelStoreError: Could not create the folder "))) << outcome.toStdString();
    // The folder is made first, so nothing is fetched that could not be stored.
    EXPECT_TRUE(server.requests().empty());
}

// Progress with the published model's size: 1% steps, counted from the size on disk. The
// server falls silent after what it sent, and the download is cancelled once the last report
// expected has come (a closed connection could end the reply before its last blocks were read).
TEST_F(ModelStoreTest, ProgressReportsInStepsOfOnePercentOfTheModel)
{
    // 751094240 bytes, so 1% is about 7.5 million: seven blocks are 7340032 bytes and eight are
    // 8388608.
    const qint64 n = ModelStore::expectedBytes;
    // The downloads in this test are cancelled before a digest would be compared.
    const ModelStore published{dir.path(), {n, QString(64, QLatin1Char('0'))}};
    struct Case {
        const char* name;
        qint64 had; // a sparse partial file of this size
        qint64 sent;
        std::vector<double> reported;
    };
    // The fresh case sends 17 blocks, one more than the second report needs, and that last block
    // must not be reported. In the resumed case the second block adds about 0.14%, so it must not
    // be reported either.
    const std::vector<Case> cases = {
        // Seven blocks are less than 1% of the model; the eighth is more.
        {"fresh", 0, 17 * kMiB, {8.0 * kMiB / n, 16.0 * kMiB / n}},
        // The first block of a resumed download already reports about one half.
        {"resumed at one half", n / 2, 2 * kMiB, {double(n / 2 + kMiB) / n}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile::remove(published.partialPath());
            QFile sparse(published.partialPath());
            if (c.had > 0) {
                ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
                ASSERT_TRUE(sparse.resize(c.had));
            }
        }
        HttpTestServer server([&](const HttpRequest&) {
            HttpResponse response = c.had > 0 ? HttpResponse::partial(QByteArray(), c.had, n) : HttpResponse::ok({});
            // One byte longer than what is sent, so the server stalls before the end of the body
            // instead of finishing it.
            response.body = makeBody(c.sent + 1);
            response.stallAfter = c.sent;
            // Announces the whole remaining size. With the true length of this short body the
            // store would refuse the answer as not being the model.
            response.contentLength = n - c.had;
            if (c.had > 0) {
                // Written out to agree with that length: in the resumed case it reads bytes
                // 375547120-751094239/751094240.
                response.headers = {{"Content-Range", "bytes " + QByteArray::number(c.had) + '-' + QByteArray::number(n - 1)
                                                          + '/' + QByteArray::number(n)}};
            }
            return response;
        });
        // Reports pile up over the cases, so the count taken here marks where this case's own
        // begin.
        const std::size_t before = fractions().size();

        auto handle = spawn(executor, published.download(server.url("/model"), [this](double fraction) {
            {
                std::lock_guard lock(m_mutex);
                m_fractions.push_back(fraction);
            }
            // Wakes the test's executor to look again.
            executor.enqueue([] {});
        }));
        // The size is tested first: this keeps back() off an empty vector and keeps the last value
        // of the previous case from being taken for one of this case.
        ASSERT_TRUE(executor.runUntil([&] { return fractions().size() > before && fractions().back() == c.reported.back(); },
                                      std::chrono::seconds(60)))
            << "reported: " << ::testing::PrintToString(fractions());
        handle.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(30)));

        // A single copy, because begin() and end() have to come from the same vector and each call
        // of fractions() returns a new one.
        const std::vector<double> all = fractions();
        EXPECT_EQ(std::vector<double>(all.begin() + std::ptrdiff_t(before), all.end()), c.reported);
    }
}

TEST_F(ModelStoreTest, IsInstalledNeedsTheExactSizeAndFollowsLinks)
{
    struct Case {
        const char* name;
        qint64 size; // -1: nothing there
        bool linked;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"nothing", -1, false, false},
        {"the exact size", body.size(), false, true},
        {"one byte short", body.size() - 1, false, false},
        {"one byte more", body.size() + 1, false, false},
        {"a link to the exact size", body.size(), true, true},
        {"a link to one byte short", body.size() - 1, true, false},
    };
    const QString target = dir.filePath(QStringLiteral("elsewhere.gguf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link leaves its target in place, so the target is removed separately.
        // QFile::link() would fail if the name were still taken.
        QFile::remove(store.modelPath());
        QFile::remove(target);
        // Filler bytes are enough, since isInstalled() goes by the size and not by the digest.
        if (c.size >= 0)
            writeFile(c.linked ? target : store.modelPath(), QByteArray(c.size, 'x'));
        if (c.size >= 0 && c.linked) {
            ASSERT_TRUE(QFile::link(target, store.modelPath()));
        }
        EXPECT_EQ(store.isInstalled(), c.installed);
    }
}

TEST(ModelStoreNames, TheModelLivesInTheModelsFolderOfTheDataFolder)
{
    // Depends on XDG_DATA_HOME being set for the test run. The last check also needs that nothing
    // before it in the run has created the ZELK folder there.
    const ModelStore& shared = ModelStore::shared();
    EXPECT_EQ(shared.modelURL(),
              QUrl::fromLocalFile(qEnvironmentVariable("XDG_DATA_HOME")
                                  + QStringLiteral("/ZELK/models/nemotron-3.5-asr-streaming-0.6b-Q8_0.gguf")));
    EXPECT_EQ(shared.partialPath(), shared.modelPath() + QStringLiteral(".partial"));
    EXPECT_EQ(shared.expected().bytes, 751094240);
    // Nothing is made by asking.
    EXPECT_FALSE(QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/ZELK")).exists());
}

TEST(ModelStoreDigest, OnlyTheExactDigestPasses)
{
    const QString expected = sha256Hex("model");
    EXPECT_NO_THROW(ModelStore::checkDigest(expected, expected));
    // The right digest in upper case is refused as well, so digests are compared as text and not
    // by the value of their hex digits.
    for (const QString& computed : {expected.toUpper(), sha256Hex("other"), QString()}) {
        try {
            ModelStore::checkDigest(computed, expected);
            // Reached when checkDigest() returns without throwing, which would otherwise let the
            // loop pass unnoticed.
            ADD_FAILURE() << "accepted " << computed.toStdString();
        } catch (const TranscribeError& error) {
            EXPECT_EQ(error.status(), -1);
            EXPECT_EQ(error.context(), QStringLiteral("model checksum mismatch - got ") + computed
                                           + QStringLiteral(", expected ") + expected);
        }
    }
}

} // namespace
} // namespace zelk::test
