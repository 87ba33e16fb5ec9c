// The observable model download: its fields through a download from our own local server,
// the warm-up after it, a failure, and the change-only notifications.

#include "HttpTestServer.h"
#include "InstalledModel.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TranscribeFixture.h"

#include "Platform/Defaults/InMemoryDefaults.h"
#include "ZELK/Core/TranscriptionError.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/ModelDownload.h"
#include "ZELK/Transcription/NemotronModels.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

namespace zelk::test {
namespace {

using namespace std::chrono_literals;

// Progress in these tests moves in steps of this size: a body cut or stalled a few bytes past one
// step is counted as exactly one step, both in the fraction and in the partial file.
constexpr qint64 kMiB = 1'048'576;

// Runs one download object against a local server whose reply each test can choose. The members
// are declared in order of dependence, since destruction runs backwards: the download goes before
// the holder it shares, and both before the server, the settings and the model's folder.
class ModelDownloadTest : public RuntimeTest {
protected:
    // All four observable values taken at one moment, so that one comparison checks them together
    // and a mismatch prints the whole state instead of a single flag.
    struct Fields {
        bool isDownloading;
        double fraction;
        bool isInstalled;
        std::optional<QString> failure;
        friend bool operator==(const Fields&, const Fields&) = default;
        // GoogleTest finds this by argument-dependent lookup, which is why it is a friend of the
        // struct.
        friend void PrintTo(const Fields& f, std::ostream* os)
        {
            *os << "{downloading " << f.isDownloading << ", fraction " << f.fraction << ", installed " << f.isInstalled
                << ", failure " << (f.failure ? f.failure->toStdString() : std::string("none")) << "}";
        }
    };

    Fields fields() const
    {
        return {download->isDownloading(), download->fraction(), download->isInstalled(), download->failure()};
    }

    // Makes the state object over `store` (the model's own store unless given).
    void make(const ModelStore& store)
    {
        // The closure looks up the `download` member when it is called, not now. On the first call
        // of make() that member is still null, so nothing may ask the holder for a session before
        // the assignment below.
        models = std::make_shared<NemotronModels>(store, QList<QUrl>{server.url("/model")},
                                                  [this]() -> std::optional<double> {
                                                      // Without a value the holder says that the model
                                                      // isn't downloaded; with one it words its error as a
                                                      // percentage, so an idle download must not report
                                                      // its last fraction.
                                                      if (!download->isDownloading())
                                                          return std::nullopt;
                                                      return download->fraction();
                                                  });
        // The installed state is found at this point, so a test has to put the model file in
        // place, or remove it, before calling make().
        download = std::make_unique<ModelDownload>(models, settings);
    }

    // A sleeping idle timer left at the end would never wake.
    void TearDown() override
    {
        // Zero minutes calls off a pending idle unload. A test that never called make() has no
        // holder to ask.
        if (models)
            run(models->scheduleUnload(0));
        drain();
    }

    // Runs the main actor until the download has ended.
    void finish()
    {
        // The transfer takes real time, so this waits by the wall clock and not by the manual one.
        // The drain after it lets the work queued behind the end of the download, such as the
        // warm-up, settle before a test looks at its effects.
        EXPECT_TRUE(executor.runUntil([&] { return !download->isDownloading(); }, 60s));
        drain();
    }

    TranscribeFixture library;
    InstalledModel model;
    InMemoryDefaults defaults;
    Settings settings{defaults};
    // The default reply is the complete model. Tests assign another function here to cut, delay or
    // resume the transfer.
    std::function<HttpResponse(const HttpRequest&)> answer = [this](const HttpRequest&) { return HttpResponse::ok(model.bytes); };
    // The server goes through `answer` on each request instead of keeping a copy, so a test can
    // change the reply between two downloads.
    HttpTestServer server{[this](const HttpRequest& request) { return answer(request); }};
    std::shared_ptr<NemotronModels> models;
    std::unique_ptr<ModelDownload> download;
    LogCapture log;
};

TEST_F(ModelDownloadTest, ASuccessfulDownloadInstallsAndWarmsUpTheSelectedModel)
{
    settings.setEngine(SpeechEngineChoice::nemotron);
    settings.setModelUnloadMinutes(5);
    make(model.store);
    ASSERT_EQ(fields(), (Fields{false, 0, false, std::nullopt}));

    download->start();
    // Checked without draining first: start() has to show the running state before it returns.
    EXPECT_EQ(fields(), (Fields{true, 0, false, std::nullopt}));
    finish();

    EXPECT_EQ(fields(), (Fields{false, 1.0, true, std::nullopt}));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("speech info: Nemotron: model downloaded")));
    // Warmed up with the settings' minutes.
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_OPEN), 1u);
    // The one timer is the idle unload, due after the five minutes set above.
    EXPECT_EQ(clock.pendingTimers(), 1u);
    advance(5min);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("speech info: Nemotron: unloaded after idle timeout")));
}

TEST_F(ModelDownloadTest, TheWarmUpFollowsTheEngineAndTheMinutes)
{
    // `loads` and `timers` are what the warm-up should leave behind. Fifteen minutes with the
    // system engine still gives no timer, as nothing was loaded; zero minutes with Nemotron loads
    // the model once and never schedules its unload.
    struct Case {
        const char* name;
        bool apple;
        qint64 minutes;
        std::uint64_t loads;
        std::size_t timers;
    };
    const Case cases[] = {
        {"the system engine selected", true, 15, 0, 0},
        {"Nemotron, never unloaded", false, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library's call count runs on through both cases, so each case is measured by the
        // difference.
        const std::uint64_t loadsBefore = transcribe_test_calls(TRANSCRIBE_TEST_OPEN);
        // The case before left its model installed. It has to go before make(), or the new object
        // would begin as installed.
        QFile::remove(model.store.modelPath());
        settings.setAppleAvailability(AppleEngineAvailability::supported);
        settings.setEngine(c.apple ? SpeechEngineChoice::apple : SpeechEngineChoice::nemotron);
        settings.setModelUnloadMinutes(c.minutes);
        make(model.store);

        download->start();
        finish();

        EXPECT_TRUE(download->isInstalled());
        EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_OPEN) - loadsBefore, c.loads);
        EXPECT_EQ(clock.pendingTimers(), c.timers);
    }
}

TEST_F(ModelDownloadTest, AStartWhileDownloadingChangesNothing)
{
    make(model.store);
    download->start();
    const Fields during = fields();
    // Attached after the first start, so that the change to downloading is not counted.
    QSignalSpy downloadingSpy(download.get(), &ModelDownload::isDownloadingChanged);

    download->start();
    download->startIfNeeded();

    EXPECT_EQ(fields(), during);
    EXPECT_EQ(downloadingSpy.count(), 0);
    finish();
    // One request in total shows that neither of the extra calls reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelDownloadTest, AFailedDownloadKeepsItsProgressAndShowsWhy)
{
    // A larger model, so that a block is reported before the connection drops.
    const QByteArray large = QByteArray(3 * kMiB, 'm');
    // Shares the data folder of the model's own store but expects the larger file's size and
    // digest.
    const ModelStore largeStore(model.store.baseDirectory(), {large.size(), InstalledModel::sha256Hex(large)});
    answer = [&](const HttpRequest&) {
        HttpResponse response = HttpResponse::ok(large);
        // The connection drops 100 bytes into the second block, so just the first has been
        // reported.
        response.dropAfter = kMiB + 100;
        return response;
    };
    make(largeStore);

    download->start();
    finish();

    const Fields after = fields();
    EXPECT_FALSE(after.isDownloading);
    // One block of three, a third. The 100 bytes after it don't count, and the failure doesn't set
    // the fraction back.
    EXPECT_EQ(after.fraction, double(kMiB) / double(large.size()));
    EXPECT_FALSE(after.isInstalled);
    ASSERT_TRUE(after.failure.has_value());
    EXPECT_FALSE(after.failure->isEmpty());
    // The log hides the reason, while the failure shown to the user carries it.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("speech error: Nemotron download failed: <private>")));
    EXPECT_FALSE(log.lines().contains(QStringLiteral("speech info: Nemotron: model downloaded")));

    // The next start begins again, clearing the failure at once. It resumes from what the
    // partial file holds: the whole block, and the rest of the cut body as well when the
    // transport reported the cut as the body's end, as Qt sometimes does under load.
    answer = [&](const HttpRequest& request) { return HttpResponse::serving(large, request); };
    download->start();
    // The fraction starts at 0 again although the partial file already holds a block.
    EXPECT_EQ(fields(), (Fields{true, 0, false, std::nullopt}));
    finish();
    EXPECT_EQ(fields(), (Fields{false, 1.0, true, std::nullopt}));
}

TEST_F(ModelDownloadTest, StartIfNeededGoesByTheInstalledStateFoundAtCreation)
{
    model.install();
    make(model.store);
    ASSERT_TRUE(download->isInstalled());
    // The file goes behind the object's back, so its remembered state and the disk now disagree.
    QFile::remove(model.store.modelPath());

    download->startIfNeeded();
    EXPECT_FALSE(download->isDownloading());

    // The menu's command downloads whatever the state.
    download->start();
    EXPECT_TRUE(download->isDownloading());
    finish();
    EXPECT_TRUE(model.store.isInstalled());
}

TEST_F(ModelDownloadTest, ObserversHearOnlyRealChanges)
{
    make(model.store);
    QSignalSpy downloading(download.get(), &ModelDownload::isDownloadingChanged);
    QSignalSpy fraction(download.get(), &ModelDownload::fractionChanged);
    QSignalSpy installed(download.get(), &ModelDownload::isInstalledChanged);
    QSignalSpy failure(download.get(), &ModelDownload::failureChanged);

    download->start();
    // fraction 0 and failure none were already so.
    EXPECT_EQ(downloading.count(), 1);
    EXPECT_EQ(fraction.count(), 0);
    EXPECT_EQ(failure.count(), 0);
    finish();

    // Once to true at the start and once back to false at the end.
    EXPECT_EQ(downloading.count(), 2);
    EXPECT_EQ(fraction.count(), 1); // the small model reports only its final 1.0
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(failure.count(), 0);
}

TEST_F(ModelDownloadTest, TheHolderWordsItsErrorWithTheRunningDownload)
{
    // The holder reads the state on the main actor while the download runs.
    std::atomic<bool> release{false};
    // Holds the reply back, so the download is certainly still running when the session is asked
    // for.
    answer = [&](const HttpRequest&) {
        while (!release.load())
            std::this_thread::yield();
        return HttpResponse::ok(model.bytes);
    };
    make(model.store);
    download->start();
    auto session = spawn(executor, models->session());
    drain();
    // Let go before the first assertion: a failed ASSERT leaves the test at once, and the handler
    // would go on spinning on a local that no longer exists.
    release = true;

    ASSERT_TRUE(session.isFinished());
    try {
        session.get();
        ADD_FAILURE() << "a session during the download";
    } catch (const TranscriptionError& error) {
        // 0% because no byte of the body has been sent yet.
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("Downloading the speech model\u2026 0%. Dictation works once it finishes."));
    }
    finish();
}

// Quitting mid-download, as the application does: the runtime's owner cancels every task.
TEST(ModelDownloadQuit, AQuitMidDownloadIsNoFailure)
{
    const QByteArray large(3 * kMiB, 'm');
    QTemporaryDir dir;
    const ModelStore store(dir.path(), {large.size(), InstalledModel::sha256Hex(large)});
    HttpTestServer server([&](const HttpRequest&) {
        HttpResponse response = HttpResponse::ok(large);
        // The connection stays open but goes silent 10 bytes into the second block, so the
        // download can end by cancellation alone.
        response.stallAfter = kMiB + 10;
        return response;
    });
    LogCapture log;
    InMemoryDefaults defaults;
    {
        RuntimeOwner owner(2);
        // The owner takes the executor over; the plain pointer is kept to drive it and is valid
        // only while the owner lives.
        auto* main = new ManualExecutor;
        owner.setMainExecutor(std::unique_ptr<LoopExecutor>(main));
        Settings settings{defaults};
        auto models = std::make_shared<NemotronModels>(store, QList<QUrl>{server.url("/model")},
                                                       []() -> std::optional<double> { return std::nullopt; });
        ModelDownload download(models, settings);
        download.start();
        // The first block is in and the server has gone silent.
        ASSERT_TRUE(main->runUntil([&] { return download.fraction() > 0; }, 30s));

        // The checks below follow with no further run of the executor, so the shutdown itself must
        // have brought the download to its end.
        owner.shutdown();

        EXPECT_FALSE(download.isDownloading());
        EXPECT_EQ(download.failure(), std::nullopt);
        EXPECT_FALSE(download.isInstalled());
    }
    EXPECT_TRUE(log.lines().contains(QStringLiteral("speech info: Nemotron: download stopped")));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.startsWith(QStringLiteral("speech error"))) << line.toStdString();
    // Exactly one block: the 10 bytes that came after it were not written.
    EXPECT_EQ(QFileInfo(store.partialPath()).size(), kMiB) << "the partial file stays for the next launch";
}

} // namespace
} // namespace zelk::test
