/*
 * Drives AppleSpeechEngine through whole dictations against a scripted speech framework: starting,
 * feeding audio, turning recognition results into text chunks, finishing and being released. The
 * fixture's helpers spawn the engine's tasks on a manual executor and drain it, so a test decides
 * when results, failures and timers take effect. Text arrives through a background reader that
 * turns the stream into a list of strings. Scripts for the analyzer have to be set before the
 * engine starts, and the dictionary store is shared by the process, so the fixture empties it
 * first.
 */
#include "FakeSpeechFramework.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"
#include "ZELK/Core/TranscriptionError.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"
#include "ZELK/Transcription/SystemEngineIdleUnload.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

using test::FakeSpeechFramework;

// The locale the framework can serve. The engines are built for en_GB instead, so a recorded call
// shows which of the two was used.
const Locale kEnUS(QStringLiteral("en-US"));
// Also the format the framework double answers with until setBestFormat() replaces it.
const AudioFormat kFormat{16000, 1, AudioFormat::SampleType::float32, true};

// What a reader of the engine's text stream saw: each chunk as "text" or "text|final", then
// "error: <description>" when the stream ended with an error, or "end".
struct Reading {
    QStringList chunks;
    // Set after the last entry, which separates a finished stream from a reader that is still
    // waiting.
    bool ended = false;
};

class AppleSpeechEngineTest : public test::RuntimeTest {
protected:
    FakeSpeechFramework framework;
    // Follows the framework in the declarations and is therefore removed before it is destroyed.
    test::ScopedSpeechFramework installed{framework};
    test::LogCapture logs;
    // Shared because the spawned start keeps its own reference, and because one test drops this
    // one to watch the engine go.
    std::shared_ptr<AppleSpeechEngine> engine;

    AppleSpeechEngineTest()
    {
        framework.setEquivalent(kEnUS);
        framework.setSupported({kEnUS});
        DictionaryStore& dictionary = DictionaryStore::shared();
        // A copy, since deleting entries changes the store while the loop is running.
        const QList<DictionaryEntry> entries = dictionary.entries();
        for (const DictionaryEntry& entry : entries)
            dictionary.delete_(entry);
        engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")));
    }

    // Spawns start() on the main actor; the stream lands in the returned slot once it returns.
    using StreamSlot = std::shared_ptr<std::optional<AsyncStream<TranscriptionChunk>>>;
    std::pair<TaskHandle<void>, StreamSlot> spawnStart()
    {
        auto slot = std::make_shared<std::optional<AsyncStream<TranscriptionChunk>>>();
        // Captures the pointer by value, so a start under way keeps its engine alive even if the
        // test replaces the member.
        auto handle = spawn(executor, [engine = engine, slot]() -> Task<void> {
            AsyncStream<TranscriptionChunk> stream = co_await engine->start();
            slot->emplace(std::move(stream));
        });
        return {handle, slot};
    }
    // Runs start() to its end; rethrows what it threw.
    std::shared_ptr<AsyncStream<TranscriptionChunk>> start()
    {
        auto [handle, slot] = spawnStart();
        drain();
        // Has to come before the slot is read: when start() threw, the slot is still empty and the
        // error leaves from here.
        handle.get();
        return std::make_shared<AsyncStream<TranscriptionChunk>>(std::move(**slot));
    }

    // Starts the engine and keeps reading its text stream into `reading` in the background.
    std::shared_ptr<Reading> startReading()
    {
        auto reading = std::make_shared<Reading>();
        auto stream = start();
        // Holds the stream and the reading but not the engine. A reference to the engine here
        // would keep a released one alive and break AReleasedEngineEndsItsAnalysisAndItsStream.
        spawn(executor, [stream, reading]() -> Task<void> {
            try {
                while (true) {
                    std::optional<TranscriptionChunk> chunk = co_await stream->next();
                    if (!chunk)
                        break;
                    reading->chunks << chunk->text + (chunk->isFinal ? QStringLiteral("|final") : QString());
                }
                reading->chunks << QStringLiteral("end");
            } catch (const SpeechFrameworkError& error) {
                // Errors of the stream arrive as the framework's own type, not as a
                // TranscriptionError.
                reading->chunks << QStringLiteral("error: ") + error.localizedDescription();
            }
            reading->ended = true;
        });
        // Lets the reader reach its first wait, so results given later by a test find it
        // listening.
        drain();
        return reading;
    }

    // The error start() throws; fails the test when it succeeds.
    std::optional<TranscriptionError> startError()
    {
        // Only a TranscriptionError is turned into a value; another type goes on to the test.
        try {
            start();
        } catch (const TranscriptionError& error) {
            return error;
        }
        ADD_FAILURE() << "start() succeeded";
        return std::nullopt;
    }

    void finish() { run(engine->finish()); }
    void feed(std::uint32_t frames)
    {
        // One sample per frame, as kFormat has a single channel.
        run(engine->feed(AudioChunk(AudioBuffer(kFormat, std::vector<float>(frames, 0.1f)))));
    }
    // Which locale the framework was last asked about for a format.
    QString formatLocale(const FakeSpeechFramework& asked)
    {
        // Asking for the format makes the framework record "bestAvailableAudioFormat <locale>".
        // The last such entry then yields the locale, for example "en-US" once a transcriber is
        // stored.
        run(engine->preferredInputFormat());
        const QStringList calls = asked.calls().filter(QStringLiteral("bestAvailableAudioFormat"));
        return calls.isEmpty() ? QString() : calls.last().section(QLatin1Char(' '), 1);
    }
    // The speech lines with their arguments shown: "speech <info|error>: <text>".
    QStringList speechLines() const
    {
        QStringList lines;
        for (const LogRecord& record : logs.records()) {
            if (record.category == QStringLiteral("speech"))
                lines << QStringLiteral("speech ") + (record.level == LogLevel::error ? QStringLiteral("error: ") : QStringLiteral("info: "))
                        + record.revealed;
        }
        return lines;
    }
};

// Each chunk is the settled text followed by the latest volatile text. In the first row, volatile
// A gives "A", final B replaces it with "B", volatile C gives "BC" and final D settles "BD".
// Spaces and tabs are trimmed at both ends of the running chunks but kept in the last one, so "
// Hi" and " there " show as "Hi there" and end as " Hi there |final". Line breaks stay everywhere.
TEST_F(AppleSpeechEngineTest, ChunksCarryTheSettledTextAndTheLatestVolatileText)
{
    struct Result {
        const char* text;
        bool isFinal;
    };
    struct Row {
        const char* name;
        std::vector<Result> results;
        QStringList chunks;
    };
    const Row rows[] = {
        {"volatile A, final B, volatile C, final D",
         {{"A", false}, {"B", true}, {"C", false}, {"D", true}},
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("BC"), QStringLiteral("BD"), QStringLiteral("BD|final"),
          QStringLiteral("end")}},
        {"a later volatile result replaces the tail, the settled text stays",
         {{"hello", true}, {" wor", false}, {" world", false}, {" world", true}},
         {QStringLiteral("hello"), QStringLiteral("hello wor"), QStringLiteral("hello world"),
          QStringLiteral("hello world"), QStringLiteral("hello world|final"), QStringLiteral("end")}},
        {"the first settled space stays in the last chunk only",
         {{" Hi", true}, {" there\t", false}, {" there ", true}},
         {QStringLiteral("Hi"), QStringLiteral("Hi there"), QStringLiteral("Hi there"),
          QStringLiteral(" Hi there |final"), QStringLiteral("end")}},
        {"line breaks are not trimmed", {{"\nnote ", true}}, {QStringLiteral("\nnote"), QStringLiteral("\nnote |final"),
                                                               QStringLiteral("end")}},
        {"no results at all", {}, {QStringLiteral("|final"), QStringLiteral("end")}},
    };
    for (const Row& row : rows) {
        // A new engine starts without settled text from the row before.
        engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")));
        auto reading = startReading();
        // The framework is shared by the rows and keeps every analyzer it made, so the newest is
        // the one in use.
        test::FakeSpeechAnalyzer& analyzer = *framework.analyzers().back();
        for (const Result& result : row.results)
            analyzer.say(QString::fromUtf8(result.text), result.isFinal);
        // Delivers the results before the finish, which alone produces the chunk marked final. A
        // settled result by itself does not.
        drain();
        finish();
        EXPECT_TRUE(reading->ended) << row.name;
        EXPECT_EQ(reading->chunks, row.chunks) << row.name;
    }
}

// When the results fail, the reader gets the error after the text so far. There is no final chunk,
// so a caller cannot mistake the partial text for a complete transcript.
TEST_F(AppleSpeechEngineTest, FailedResultsEndTheStreamWithTheirErrorAndNoFinalChunk)
{
    auto reading = startReading();
    framework.analyzer().say(QStringLiteral("so far"), true);
    framework.analyzer().failResults(QStringLiteral("decoder broke"));
    drain();
    EXPECT_EQ(reading->chunks, (QStringList{QStringLiteral("so far"), QStringLiteral("error: decoder broke")}));
    EXPECT_TRUE(speechLines().contains(QStringLiteral("speech error: results stream failed: decoder broke")));
    finish();
    // Finishing afterwards adds nothing to a stream that has already ended.
    EXPECT_EQ(reading->chunks.size(), 2);
}

// An error from finalize is logged and answered with a cancel; it is not thrown from finish() or
// passed to the reader. The cancel ends the results, and the text settled so far still comes out
// as the final chunk.
TEST_F(AppleSpeechEngineTest, AFailedFinalizeCancelsTheAnalyzerAndStillEndsTheStream)
{
    framework.analyzerScript.finalizeError = std::make_exception_ptr(SpeechFrameworkError(QStringLiteral("stuck")));
    auto reading = startReading();
    framework.analyzer().say(QStringLiteral("kept"), true);
    drain();
    finish();
    // The anchored pattern matches whole entries, so their order can be compared: finalize is
    // tried first.
    EXPECT_EQ(framework.calls().filter(QRegularExpression(QStringLiteral("^(finalize|cancel)$"))),
              (QStringList{QStringLiteral("finalize"), QStringLiteral("cancel")}));
    EXPECT_EQ(speechLines().filter(QStringLiteral(" error: ")),
              QStringList{QStringLiteral("speech error: finalize failed: stuck")});
    EXPECT_EQ(reading->chunks, (QStringList{QStringLiteral("kept"), QStringLiteral("kept|final"), QStringLiteral("end")}));
}

TEST_F(AppleSpeechEngineTest, AFinalizeFailureEndsWithTheResultsErrorWhenTheFrameworkFailsThem)
{
    framework.analyzerScript.finalizeError = std::make_exception_ptr(SpeechFrameworkError(QStringLiteral("stuck")));
    // Now the cancel does not close the results, so the stream depends on what the framework does
    // next.
    framework.analyzerScript.cancelEndsResults = false;
    auto reading = startReading();
    finish();
    // finish() returns although the stream is open: it does not wait for the reader to see an end.
    EXPECT_FALSE(reading->ended);
    framework.analyzer().failResults(QStringLiteral("gone"));
    drain();
    EXPECT_EQ(reading->chunks, QStringList{QStringLiteral("error: gone")});
}

// Three ways to fail before a transcriber exists. A missing framework gives appleUnavailable
// without a question about locales. No equivalent, or one outside the supported list, such as
// en-AU against a list of en-US, gives localeUnsupported.
TEST_F(AppleSpeechEngineTest, StartFailuresBeforeTheTranscriberStoreNothing)
{
    struct Row {
        const char* name;
        bool available;
        std::optional<Locale> equivalent;
        TranscriptionError::Case expected;
    };
    const Row rows[] = {
        {"no framework", false, kEnUS, TranscriptionError::Case::appleUnavailable},
        {"no usable locale", true, std::nullopt, TranscriptionError::Case::localeUnsupported},
        {"equivalent not supported", true, Locale(QStringLiteral("en-AU")), TranscriptionError::Case::localeUnsupported},
    };
    for (const Row& row : rows) {
        // A framework per row starts with empty records, which the checks for no calls need.
        FakeSpeechFramework fresh;
        test::ScopedSpeechFramework scoped{fresh};
        fresh.setAvailable(row.available);
        fresh.setEquivalent(row.equivalent);
        fresh.setSupported({kEnUS});
        engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")));
        const std::optional<TranscriptionError> error = startError();
        ASSERT_TRUE(error) << row.name;
        EXPECT_EQ(error->kind(), row.expected) << row.name;
        if (row.expected == TranscriptionError::Case::localeUnsupported) {
            // The error names the locale the engine was made for, not the equivalent that was
            // turned down.
            EXPECT_EQ(error->locale().identifier(), QStringLiteral("en_GB")) << row.name;
        }
        if (!row.available) {
            EXPECT_TRUE(fresh.askedAbout().isEmpty());
            EXPECT_EQ(fresh.supportedReadCount(), 0);
        }
        // Questions about locales are counted apart from these entries, so an empty list means
        // that no transcriber work was begun.
        EXPECT_TRUE(fresh.calls().isEmpty()) << row.name;
        // No transcriber was kept: the format is asked for the engine's own locale.
        run(engine->preferredInputFormat());
        EXPECT_EQ(fresh.calls(), QStringList{QStringLiteral("bestAvailableAudioFormat en_GB")}) << row.name;
    }
}

// The model step asks for the installed locales, then for an installation request, then downloads,
// and stops at the first step that settles the matter. A failure in asking or downloading becomes
// modelInstallFailed with the framework's text as its detail.
TEST_F(AppleSpeechEngineTest, TheModelIsInstalledOnlyWhenALocaleIsMissing)
{
    const auto failure = [](const char* text) { return std::make_exception_ptr(SpeechFrameworkError(QString::fromUtf8(text))); };
    struct Row {
        const char* name;
        QList<Locale> installed;
        // False stands for a framework that has nothing to install; the start then goes on without
        // a download.
        bool requestGiven;
        std::exception_ptr askError;
        std::exception_ptr downloadError;
        // The expected calls up to the end of the model step. A start that succeeds continues with
        // more calls.
        QStringList calls;
        QStringList logLines;
        // When set, start() has to throw and its error has to carry this text.
        std::optional<QString> failure;
    };
    const QString downloading = QStringLiteral("speech info: downloading speech model…");
    const QString done = QStringLiteral("speech info: speech model installed");
    const Row rows[] = {
        {"installed", {kEnUS}, true, nullptr, nullptr, {QStringLiteral("installedLocales")}, {}, std::nullopt},
        {"another locale installed, no request given", {Locale(QStringLiteral("de-DE"))}, false, nullptr, nullptr,
         {QStringLiteral("installedLocales"), QStringLiteral("assetInstallationRequest")}, {}, std::nullopt},
        {"missing, downloaded",
         {},
         true,
         nullptr,
         nullptr,
         {QStringLiteral("installedLocales"), QStringLiteral("assetInstallationRequest"), QStringLiteral("downloadAndInstall")},
         {downloading, done},
         std::nullopt},
        {"missing, the download fails",
         {},
         true,
         nullptr,
         failure("no network"),
         {QStringLiteral("installedLocales"), QStringLiteral("assetInstallationRequest"), QStringLiteral("downloadAndInstall")},
         {downloading},
         QStringLiteral("no network")},
        {"missing, asking fails",
         {},
         true,
         failure("inventory offline"),
         nullptr,
         {QStringLiteral("installedLocales"), QStringLiteral("assetInstallationRequest")},
         {},
         QStringLiteral("inventory offline")},
    };
    for (const Row& row : rows) {
        FakeSpeechFramework fresh;
        test::ScopedSpeechFramework scoped{fresh};
        fresh.setEquivalent(kEnUS);
        fresh.setSupported({kEnUS});
        fresh.setInstalled(row.installed);
        fresh.setInstallation(row.requestGiven, row.askError, row.downloadError);
        // The capture belongs to the fixture and would otherwise still hold the lines of the
        // earlier rows.
        logs.clear();
        engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")));
        if (row.failure) {
            const std::optional<TranscriptionError> error = startError();
            ASSERT_TRUE(error) << row.name;
            EXPECT_EQ(error->kind(), TranscriptionError::Case::modelInstallFailed) << row.name;
            EXPECT_EQ(error->detail(), *row.failure) << row.name;
            EXPECT_EQ(fresh.calls(), row.calls) << row.name;
            // The transcriber stays until finish().
            EXPECT_EQ(formatLocale(fresh), QStringLiteral("en-US")) << row.name;
            finish();
            EXPECT_EQ(formatLocale(fresh), QStringLiteral("en_GB")) << row.name;
        } else {
            start();
            EXPECT_EQ(fresh.calls().mid(0, row.calls.size()), row.calls) << row.name;
            // The call right after the model step: with one expected call, as in the "installed"
            // row, it is the entry at index 1. The analyzer is thus made only once the model is
            // settled, and for the usable locale.
            EXPECT_EQ(fresh.calls().value(row.calls.size()), QStringLiteral("makeAnalyzer en-US")) << row.name;
            finish();
        }
        // Both progress lines contain "speech model". A failed download leaves the first without
        // the second.
        EXPECT_EQ(speechLines().filter(QStringLiteral("speech model")), row.logLines) << row.name;
    }
}

TEST_F(AppleSpeechEngineTest, TheDictionaryPhrasesBecomeTheContext)
{
    // Without phrases: no context and no line.
    start();
    EXPECT_FALSE(framework.calls().contains(QStringLiteral("setContext")));
    EXPECT_TRUE(speechLines().filter(QStringLiteral("biasing")).isEmpty());
    finish();

    DictionaryStore& dictionary = DictionaryStore::shared();
    dictionary.add(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("Anthropic")));
    dictionary.add(DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("Claude Code"),
                                   QStringLiteral("cloud code")));
    // The last argument disables the entry, so three entries give two phrases.
    dictionary.add(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("Off"), {}, false));
    // A refused context leaves the start going on.
    framework.analyzerScript.setContextError = std::make_exception_ptr(SpeechFrameworkError(QStringLiteral("no")));
    engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")));
    auto reading = startReading();
    // The context must hold the same phrases as the store's own list, in the same order.
    EXPECT_EQ(framework.analyzers().back()->contextPhrases(), dictionary.biasPhrases());
    EXPECT_EQ(framework.analyzers().back()->contextPhrases().size(), 2);
    // The line appears although the framework refused the context, so it does not prove that the
    // phrases took effect.
    EXPECT_EQ(speechLines().filter(QStringLiteral("biasing")),
              QStringList{QStringLiteral("speech info: biasing with 2 dictionary phrase(s)")});
    EXPECT_TRUE(speechLines().contains(QStringLiteral("speech info: SpeechAnalyzer started for en-US")));
    EXPECT_FALSE(reading->ended);
    finish();
    EXPECT_TRUE(reading->ended);
}

// The recogniser learns the dictionary's phrases at the load and after every change of the
// entries, for the usable locale, and not at all when the framework cannot serve the locale.
TEST_F(AppleSpeechEngineTest, TheDictionaryPhrasesAreTaughtAtTheLoadAndAtEveryChange)
{
    DictionaryStore& dictionary = DictionaryStore::shared();
    dictionary.add(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("Anthropic")));
    // Disabled, so it must not show up in any taught list.
    dictionary.add(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("Off"), {}, false));
    const QString taught = QStringLiteral("teach en-US: Anthropic");

    // Following teaches nothing by itself; the first entry expected below comes from the next
    // change. The connection is to a store that outlives the test, so it has to be cut by hand.
    const QMetaObject::Connection following = AppleSpeechEngine::followDictionary();
    const DictionaryEntry later(DictionaryEntry::Kind::correction, QStringLiteral("Claude Code"),
                                QStringLiteral("cloud code"));
    dictionary.add(later);
    // Runs the teaching for this change before the next one, so that the two lists can be told
    // apart.
    drain();
    dictionary.delete_(later);
    drain();
    QObject::disconnect(following);
    // Made after the disconnection, so it is not taught now, but it stays in the store and appears
    // in the list that prepare() teaches below.
    dictionary.add(DictionaryEntry(DictionaryEntry::Kind::term, QStringLiteral("Unfollowed")));
    drain();
    EXPECT_EQ(framework.calls().filter(QStringLiteral("teach")),
              (QStringList{QStringLiteral("teach en-US: Anthropic|Claude Code"), taught}));

    struct Row {
        const char* name;
        bool available;
        std::optional<Locale> equivalent;
        QStringList calls;
    };
    // Teaching comes before preparing, and both use en-US although en_GB was passed. The phrases
    // are what the steps above left: Claude Code was deleted and Off is disabled.
    const Row rows[] = {
        {"usable", true, kEnUS, {QStringLiteral("teach en-US: Anthropic|Unfollowed"), QStringLiteral("prepare en-US")}},
        {"no framework", false, kEnUS, {}},
        {"no usable locale", true, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        FakeSpeechFramework fresh;
        test::ScopedSpeechFramework scope(fresh);
        fresh.setAvailable(row.available);
        fresh.setEquivalent(row.equivalent);
        fresh.setSupported({kEnUS});
        run(AppleSpeechEngine::prepare(Locale(QStringLiteral("en_GB"))));
        EXPECT_EQ(fresh.calls(), row.calls) << row.name;
    }
}

// An error from the analyzer's start leaves start() with its own type and text, unlike a model
// failure, which is wrapped in a TranscriptionError.
TEST_F(AppleSpeechEngineTest, AnAnalyzerThatDoesNotStartFailsTheStartUnchanged)
{
    framework.analyzerScript.startError = std::make_exception_ptr(SpeechFrameworkError(QStringLiteral("busy")));
    QString thrown;
    try {
        start();
    } catch (const SpeechFrameworkError& error) {
        thrown = error.localizedDescription();
    }
    EXPECT_EQ(thrown, QStringLiteral("busy"));
    EXPECT_TRUE(speechLines().filter(QStringLiteral("started")).isEmpty());
    finish();
    // The analyzer was kept despite the failed start, so finish() still has something to end.
    EXPECT_TRUE(framework.calls().contains(QStringLiteral("finalize")));
}

// Buffers fed outside a dictation are dropped rather than held for later: of 100, 160, 320 and 480
// frames, the first comes before the start and the last after the finish, which leaves 160 and
// 320.
TEST_F(AppleSpeechEngineTest, AudioReachesTheAnalyzerOnlyWhileTheEngineRuns)
{
    feed(100);
    auto reading = startReading();
    feed(160);
    feed(320);
    finish();
    feed(480);
    drain();
    EXPECT_EQ(framework.analyzer().analysedFrames(), (std::vector<std::uint32_t>{160, 320}));
    EXPECT_TRUE(framework.analyzer().inputEnded());
    EXPECT_TRUE(reading->ended);
}

// The model goes once the unload minutes pass after a dictation without another; a dictation
// under way keeps it, and 0 minutes keep it for good.
TEST_F(AppleSpeechEngineTest, TheModelIsUnloadedAfterIdleMinutesBetweenDictations)
{
    engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")), 15);
    start();
    // Longer than the 15 minutes, but the dictation is still running and no time counts yet.
    advance(20min);
    EXPECT_EQ(framework.unloadCount(), 0) << "unloaded during a dictation";
    finish();
    // Stops one nanosecond short of the limit, so the next step shows that the unload comes at
    // exactly 15 minutes.
    advance(15min - 1ns);
    EXPECT_EQ(framework.unloadCount(), 0);
    advance(1ns);
    EXPECT_EQ(framework.unloadCount(), 1);

    // A dictation that starts before the time is up holds the unload off; its end counts anew.
    start();
    finish();
    advance(10min);
    // Ten minutes were counted and are now discarded. After the second finish the count needs the
    // full 15 again, so 10 more minutes do nothing and the following 5 complete it.
    start();
    advance(10min);
    finish();
    advance(10min);
    EXPECT_EQ(framework.unloadCount(), 1);
    advance(5min);
    EXPECT_EQ(framework.unloadCount(), 2);

    // Zero minutes turn the unload off.
    engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")), 0);
    start();
    finish();
    advance(24h);
    EXPECT_EQ(framework.unloadCount(), 2);
    // No timer is left waiting, so the unload is not merely postponed beyond the 24 hours.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The override is a number of seconds and, when valid, wins over the minutes, even over 0.
// Surrounding spaces are ignored. A text that is no number, or a negative one, falls back to the
// minutes.
TEST(SystemEngineIdleUnloadTest, TheCountIsTheMinutesUnlessTheEnvironmentGivesSeconds)
{
    struct Row {
        qint64 minutes;
        QByteArray override;
        // No value means that the model is kept. That differs from 0s, which the override "0"
        // gives and which leaves no idle time at all.
        std::optional<Duration> expected;
    };
    const Row rows[] = {
        {15, {}, 15min},
        {1, {}, 1min},
        {0, {}, std::nullopt},
        {-3, {}, std::nullopt},
        {15, "2", 2s},
        {0, " 3 ", 3s},
        {15, "0", 0s},
        {15, "soon", 15min},
        {15, "-1", 15min},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SystemEngineIdleUnload::delay(row.minutes, row.override), row.expected)
            << row.minutes << " minutes, override \"" << row.override.toStdString() << "\"";
    }
}

// finish() may be called at any time: before a start it makes no call and logs nothing, and after
// a finished dictation it repeats nothing.
TEST_F(AppleSpeechEngineTest, FinishOnAFreshEngineOrTwiceTouchesNothingMore)
{
    finish();
    EXPECT_TRUE(framework.calls().isEmpty());
    EXPECT_TRUE(logs.lines().isEmpty());

    start();
    finish();
    const QStringList afterFirst = framework.calls();
    finish();
    EXPECT_EQ(framework.calls(), afterFirst);
    EXPECT_EQ(afterFirst.filter(QStringLiteral("finalize")).size(), 1);
}

TEST_F(AppleSpeechEngineTest, FinishWhileStartIsSuspendedEndsWhatExists)
{
    Promise<void> gate;
    // Holds the analyzer's start until the promise is resolved, which leaves the engine's start()
    // suspended halfway.
    framework.analyzerScript.startGate = gate;
    auto [started, slot] = spawnStart();
    drain();
    // Confirms that the start is really waiting; otherwise the finish below would be an ordinary
    // one.
    ASSERT_FALSE(started.isFinished());
    // The engine's executor is free: a feed and a finish run while start() waits.
    feed(160);
    auto finished = spawn(executor, engine->finish());
    drain();
    EXPECT_TRUE(finished.isFinished());
    EXPECT_TRUE(framework.calls().contains(QStringLiteral("finalize")));

    gate.resolve();
    drain();
    ASSERT_TRUE(started.isFinished());
    // Rethrows a failure of the start, so this also checks that a finish in the middle does not
    // turn the start into an error.
    started.get();
    // The stream is passed as a parameter, not captured: the lambda is a temporary, and its
    // captures would be gone when the coroutine resumes.
    std::optional<TranscriptionChunk> chunk = run(
        [](AsyncStream<TranscriptionChunk>& s) -> Task<std::optional<TranscriptionChunk>> { co_return co_await s.next(); }(
            **slot));
    ASSERT_TRUE(chunk);
    // Nothing was recognised, yet the reader still gets a final chunk, with empty text, instead of
    // a stream that stays open.
    EXPECT_EQ(*chunk, (TranscriptionChunk{QString(), true}));
    // The input had ended before the analysis began: the buffer fed before the finish was
    // still handed over, and nothing after it.
    EXPECT_TRUE(framework.analyzer().inputEnded());
    EXPECT_EQ(framework.analyzer().analysedFrames(), std::vector<std::uint32_t>{160});
    finish();
}

// Dropping the last reference to an engine has to close what it started, whether or not finish()
// was called. Otherwise the analyzer would wait for audio and the reader for text that cannot
// come.
TEST_F(AppleSpeechEngineTest, AReleasedEngineEndsItsAnalysisAndItsStream)
{
    struct Case {
        const char* name;
        bool finishedFirst;
        QStringList chunks;
    };
    const Case cases[] = {
        // Never finished: the analysis is cancelled and the stream ends with an empty final
        // chunk, the engine's settled text being gone with it.
        {"never finished", false, {QStringLiteral("one"), QStringLiteral("|final"), QStringLiteral("end")}},
        {"finished", true, {QStringLiteral("one"), QStringLiteral("one|final"), QStringLiteral("end")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_GB")));
        auto reading = startReading();
        test::FakeSpeechAnalyzer& analyzer = *framework.analyzers().back();
        analyzer.say(QStringLiteral("one"), true);
        // Makes sure "one" has been settled and read before the engine goes.
        drain();
        if (c.finishedFirst)
            finish();
        // The framework records the calls of all rows in one list, so only the difference belongs
        // to this release.
        const int cancelsBefore = int(framework.calls().filter(QStringLiteral("cancel")).size());
        std::weak_ptr<AppleSpeechEngine> weak = engine;
        engine.reset();
        drain();
        // Shows that no task or callback still owns the engine. Without that the checks below
        // would say nothing about its release.
        ASSERT_TRUE(weak.expired());
        // The analysis does not wait for audio that can no longer come.
        EXPECT_TRUE(analyzer.inputEnded());
        EXPECT_TRUE(reading->ended) << "the text stream of a released engine never ends";
        EXPECT_EQ(reading->chunks, c.chunks);
        // A finished analysis is not cancelled again; an unfinished one is cancelled exactly once.
        EXPECT_EQ(framework.calls().filter(QStringLiteral("cancel")).size() - cancelsBefore, c.finishedFirst ? 0 : 1);
    }
}

TEST_F(AppleSpeechEngineTest, TheFormatComesFromTheStoredTranscriber)
{
    // Before a start there is no transcriber, so the question uses the engine's own en_GB. After
    // it the transcriber's en-US is used.
    EXPECT_EQ(run(engine->preferredInputFormat()), kFormat);
    EXPECT_EQ(framework.calls(), QStringList{QStringLiteral("bestAvailableAudioFormat en_GB")});
    start();
    EXPECT_EQ(formatLocale(framework), QStringLiteral("en-US"));
    framework.setBestFormat(std::nullopt);
    // When the framework has no format to offer, the engine passes that on and does not substitute
    // one, so callers have to handle the empty case.
    EXPECT_EQ(run(engine->preferredInputFormat()), std::nullopt);
    finish();
}

} // namespace
} // namespace zelk
