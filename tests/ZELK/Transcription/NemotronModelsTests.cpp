// The Nemotron model holder: loading once, the errors without a model file, the idle unload on
// the manual clock, the warm-up and the download with its fallback between sources.

#include "HttpTestServer.h"
#include "InstalledModel.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TranscribeFixture.h"

#include "ZELK/Core/TranscriptionError.h"
#include "ZELK/Transcription/NemotronModels.h"
#include "ZELKSpeech/TranscribeError.h"

#include <chrono>

namespace zelk::test {
namespace {

using namespace std::chrono_literals;

// Runs the model holder against a scripted transcribe library, on an executor and clock the tests
// move by hand, and checks what it loads, throws and logs. A test usually installs a model file or
// sets the download progress, calls the holder, lets the executor come to rest with drain() or
// run(), and then compares the count of library opens and the captured log lines. Idle time passes
// through advance(), so unloads can be checked to the nanosecond. The download tests add a local
// HTTP server and replace the holder with one that has sources. Holders are collected in one list
// so that their timers can be stopped at the end.
class NemotronModelsTest : public RuntimeTest {
protected:
    // A sleeping idle timer left at the end would never wake: stop every holder's.
    void TearDown() override
    {
        // Zero minutes cancels a running timer and arms no new one, which the "zero" case further
        // down checks.
        for (const auto& made : holders)
            run(made->scheduleUnload(0));
        // Lets the stopped timers finish while the holders still exist: the fixture's members are
        // destroyed only after TearDown.
        drain();
    }

    std::shared_ptr<NemotronModels> makeHolder(QList<QUrl> sources = {})
    {
        // The lambda reads the progress when the holder asks for it, not now, so a test can change
        // it after the holder is made. Keeping the holder in the list is what lets TearDown find
        // it.
        holders.push_back(std::make_shared<NemotronModels>(model.store, std::move(sources), [this] { return downloading; }));
        return holders.back();
    }

    // The holder's session, or what it threw.
    std::shared_ptr<TranscribeSession> session()
    {
        return run(holder->session());
    }

    // Counts attempts to open a model, so an open that fails counts too.
    std::uint64_t loads() const { return transcribe_test_calls(TRANSCRIBE_TEST_OPEN); }

    TranscribeFixture library;
    InstalledModel model;
    // Empty means that no download is running; otherwise the fraction done, from 0 to 1.
    std::optional<double> downloading;
    std::vector<std::shared_ptr<NemotronModels>> holders;
    // Must stay below the model, the progress and the list: members are initialised in order of
    // declaration, and makeHolder() uses all three.
    std::shared_ptr<NemotronModels> holder = makeHolder();
    LogCapture log;
};

TEST(NemotronAvailabilityTest, NemotronServesOnlyWithTheLibraryProperAndAModelToRun)
{
    struct Row {
        bool libraryRunsModel;
        bool hasSource;
        bool installed;
        NemotronAvailability expected;
    };
    // The library is decisive: without a proper one neither a source nor a file helps. With it,
    // either a source or an installed file is enough, so an installed model needs no source.
    const Row rows[] = {
        {true, true, false, NemotronAvailability::available},
        {true, false, true, NemotronAvailability::available},
        {true, true, true, NemotronAvailability::available},
        {true, false, false, NemotronAvailability::noDownloadSource},
        // The stand-in cannot run the published model, wherever it comes from.
        {false, true, true, NemotronAvailability::libraryCannotRunModel},
        {false, false, false, NemotronAvailability::libraryCannotRunModel},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NemotronModels::availability(row.libraryRunsModel, row.hasSource, row.installed), row.expected)
            << "library runs the model " << row.libraryRunsModel << ", source " << row.hasSource << ", installed "
            << row.installed;
    }
}

// This build links the stand-in: its header says so, and the holder knows it whatever it has.
TEST_F(NemotronModelsTest, TheStandInLibraryIsToldApartByItsHeader)
{
    EXPECT_FALSE(NemotronModels::kLibraryRunsPublishedModel);
    // With the file in place, and in the second pass a source as well, only the library can be the
    // reason for the answer.
    model.install();
    for (const QList<QUrl>& sources : {QList<QUrl>{}, QList<QUrl>{QUrl(QStringLiteral("https://example.org/model"))}})
        EXPECT_EQ(makeHolder(sources)->availability(), NemotronAvailability::libraryCannotRunModel);
}

TEST_F(NemotronModelsTest, WithoutAModelFileTheSessionFailsWithTheDownloadState)
{
    struct Case {
        std::optional<double> fraction;
        QString text;
    };
    const QString notDownloaded =
        QStringLiteral("The Nemotron model isn't downloaded yet - use \u201cDownload Nemotron model\u2026\u201d in the menu.");
    // The percentage is cut, not rounded: 0.427 gives 42 and 0.999 gives 99, so 100 appears only
    // when the fraction reaches 1.
    auto downloadingText = [](int percent) {
        return QStringLiteral("Downloading the speech model\u2026 %1%. Dictation works once it finishes.").arg(percent);
    };
    // A fraction of 0.0 is still a set value: a download that has just begun must give the
    // progress text, not the advice to start one.
    const Case cases[] = {
        {std::nullopt, notDownloaded},
        {0.427, downloadingText(42)},
        {0.999, downloadingText(99)},
        {0.0, downloadingText(0)},
        {1.0, downloadingText(100)},
    };
    for (const Case& c : cases) {
        downloading = c.fraction;
        try {
            session();
            ADD_FAILURE() << "a session without a model file";
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(error.kind(), TranscriptionError::Case::engineUnavailable);
            EXPECT_EQ(error.errorDescription(), c.text);
        }
    }
    // The missing file is noticed before the library is asked to open anything, and the failure is
    // left to the caller without a log line.
    EXPECT_EQ(loads(), 0u);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(NemotronModelsTest, ConcurrentCallersShareOneLoad)
{
    model.install();
    // Both calls are started before drain(), so the second one can meet the load that the first
    // has begun.
    auto first = spawn(executor, holder->session());
    auto second = spawn(executor, holder->session());
    drain();

    ASSERT_TRUE(first.isFinished() && second.isFinished());
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(loads(), 1u);
    // Comparing the whole list also shows that the second caller logged no load of its own.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("speech info: Nemotron: loading model\u2026"),
                                        QStringLiteral("speech info: Nemotron: ready in 0.0s")}));

    // A loaded session is handed out as it is, without a word.
    log.clear();
    EXPECT_EQ(session(), first.get());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(NemotronModelsTest, AFailedLoadLeavesNothingLoadedAndTheNextCallTriesAgain)
{
    // The published model's architecture is one the stand-in library cannot run.
    ScriptedModel published;
    published.architecture = "nemotron-asr";
    InstalledModel unsupported(published);
    unsupported.install();
    holder = std::make_shared<NemotronModels>(unsupported.store, QList<QUrl>{}, [] { return std::nullopt; });
    // This holder has its own store and so bypasses makeHolder(); it has to be added by hand for
    // TearDown to stop its timer.
    holders.push_back(holder);

    // The second round shows that the failure is not remembered: the count of opens goes from 1 to
    // 2, and the same error comes from a fresh attempt.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            session();
            ADD_FAILURE() << "the model loaded";
        } catch (const TranscribeError& error) {
            EXPECT_EQ(error.context(), QStringLiteral("opening model at ") + unsupported.store.modelPath());
            EXPECT_EQ(error.status(), int(TRANSCRIBE_STATUS_UNSUPPORTED_ARCHITECTURE));
        }
        EXPECT_EQ(loads(), std::uint64_t(attempt));
    }
    EXPECT_FALSE(log.lines().contains(QStringLiteral("speech info: Nemotron: ready in 0.0s")));
}

TEST_F(NemotronModelsTest, AnIdleSessionIsUnloadedAfterItsMinutes)
{
    model.install();
    // Holding the old session to the end of the test keeps its address in use, so the later
    // inequality really means a new object.
    const auto loaded = session();
    run(holder->scheduleUnload(15));

    // One nanosecond short of the limit the session must still be there. Asking for it here does
    // not restart the timer, as the next nanosecond unloads it.
    advance(15min - 1ns);
    EXPECT_EQ(session(), loaded);
    EXPECT_FALSE(log.lines().contains(QStringLiteral("speech info: Nemotron: unloaded after idle timeout")));

    advance(1ns);
    EXPECT_EQ(log.lines().count(QStringLiteral("speech info: Nemotron: unloaded after idle timeout")), 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The engine that still holds the old session keeps it; the next caller loads anew.
    EXPECT_NE(session(), loaded);
    EXPECT_EQ(loads(), 2u);
}

TEST_F(NemotronModelsTest, ANewScheduleReplacesTheRunningTimer)
{
    struct Case {
        const char* name;
        qint64 second;              // minutes of the second call, 3 minutes after a first of 5
        std::optional<Duration> at; // when, after the second call, the session is unloaded
    };
    const Case cases[] = {
        {"five again", 5, 5min},
        {"zero", 0, std::nullopt},
        {"negative", -3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new holder for each case, so that no session or timer is carried over from the case
        // before.
        holder = makeHolder();
        model.install();
        session();
        run(holder->scheduleUnload(5));
        advance(3min);
        run(holder->scheduleUnload(c.second));
        // Drops the lines about loading, so that from here on an unload would be the only thing
        // logged.
        log.clear();

        // The first timer's time passes without an unload.
        advance(2min);
        // Now 3 + 2 = 5 minutes after the first call, when its timer would have fired.
        EXPECT_TRUE(log.lines().isEmpty());
        if (c.at) {
            // For a second call of 5 minutes, 2 have passed: this goes on by 3 minutes less 1 ns,
            // and the next step lands exactly on 5, which is 8 minutes after the first call.
            advance(*c.at - 2min - 1ns);
            EXPECT_TRUE(log.lines().isEmpty());
            advance(1ns);
            EXPECT_EQ(log.lines(), QStringList{QStringLiteral("speech info: Nemotron: unloaded after idle timeout")});
        } else {
            // Zero and negative minutes both mean no unload at all: the first timer is gone and
            // none takes its place.
            EXPECT_EQ(clock.pendingTimers(), 0u);
            advance(24h);
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
}

TEST_F(NemotronModelsTest, NothingLoadedMeansNoTimer)
{
    run(holder->scheduleUnload(15));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(NemotronModelsTest, WarmUpLoadsAndArmsTheIdleTimer)
{
    model.install();
    holder->warmUp(10);
    // warmUp() is not waited for, so the load and the arming of the timer happen while the
    // executor is drained.
    drain();
    EXPECT_EQ(loads(), 1u);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    advance(10min);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("speech info: Nemotron: unloaded after idle timeout")));
}

// The lack of a file, which makes session() throw, must stay silent here: a warm-up has no user
// waiting for an answer.
TEST_F(NemotronModelsTest, WarmUpWithoutAModelFileDoesNothingVisible)
{
    holder->warmUp(10);
    drain();
    EXPECT_EQ(loads(), 0u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(log.lines().isEmpty());
}

class NemotronModelsDownloadTest : public NemotronModelsTest {
protected:
    // Runs the holder's download to its end; gives how it ended ("ok" or the description).
    QString download(const QList<QUrl>& sources)
    {
        holder = makeHolder(sources);
        auto handle = spawn(executor, holder->download([](double) {}));
        // The server answers in real time, not on the manual clock, so the executor is run until
        // the download ends, for at most 60 seconds.
        EXPECT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 60s));
        try {
            handle.get();
            return QStringLiteral("ok");
        } catch (const TranscribeError& error) {
            return error.errorDescription();
        } catch (const std::exception& error) {
            // The prefix keeps an exception of an unexpected type from matching an expected
            // description, and shows its text in the failure.
            return QStringLiteral("other: ") + QString::fromUtf8(error.what());
        }
    }

    // Builds the expected text for a download of the wrong size; its ending is taken from the
    // library so that the wording is not repeated here.
    static QString sizeError(qint64 count, qint64 expected)
    {
        return QStringLiteral("model download is %1 bytes, expected %2: ").arg(count).arg(expected)
            + QString::fromUtf8(transcribe_status_string(transcribe_status(-1)));
    }

    // The path "/missing" gives a 404 with a body of 4 bytes; every other path gives the model's
    // bytes.
    HttpTestServer server{[this](const HttpRequest& request) {
        if (request.path == "/missing") {
            HttpResponse response;
            response.status = 404;
            response.body = "gone";
            return response;
        }
        return HttpResponse::ok(model.bytes);
    }};
    // A source without a host, so the log names the whole address.
    const QUrl absent = QUrl(QStringLiteral("file:///nonexistent/model.gguf"));
};

TEST_F(NemotronModelsDownloadTest, AFailingSourceFallsBackToTheNext)
{
    EXPECT_EQ(download({absent, server.url("/model")}), QStringLiteral("ok"));

    EXPECT_TRUE(model.store.isInstalled());
    const QStringList lines = log.lines();
    // An assertion that stops the test, since the lines are read by index below.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("speech error: Nemotron: download from file:///nonexistent/model.gguf failed: ")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("speech info: Nemotron: falling back to 127.0.0.1"));
}

TEST_F(NemotronModelsDownloadTest, WhenEverySourceFailsTheLastErrorIsThrown)
{
    // The 404 shows up as a wrong size: the 4 bytes of "gone" are compared with the model's
    // length. This is the second source's error, not that of the absent file.
    EXPECT_EQ(download({absent, server.url("/missing")}), sizeError(4, model.bytes.size()));

    const QStringList lines = log.lines();
    // An error, the fallback, an error: after the last source there is nothing to fall back to, so
    // no fourth line follows.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("speech info: Nemotron: falling back to 127.0.0.1"));
    EXPECT_EQ(lines[2], QStringLiteral("speech error: Nemotron: download from 127.0.0.1 failed: ") + sizeError(4, model.bytes.size()));
}

TEST_F(NemotronModelsDownloadTest, WithoutSourcesNothingCanBeDownloaded)
{
    EXPECT_EQ(download({}), QStringLiteral("no download source configured: ")
                                + QString::fromUtf8(transcribe_status_string(transcribe_status(-1))));
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace zelk::test
