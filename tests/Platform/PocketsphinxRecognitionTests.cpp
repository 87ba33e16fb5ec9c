/*
 * Runs whole dictations of synthesised speech through the framework and checks the results as
 * lines of text. An Analysis ties a transcriber, its analyzer and an input stream together: feed()
 * pushes audio into the stream, a ResultReader task collects what the transcriber reports, and
 * finalize() ends the input and returns the collected lines. Analyses in one test share a
 * framework and so compete for its decoder, which several tests rely on. The last two tests also
 * cover a framework with an empty model directory.
 */
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"
#include "Platform/SpeechFramework/SpeechFrameworkError.h"
#include "Runtime/Runtime.h"
#include "LogCapture.h"
#include "QtWait.h"
#include "SpokenAudio.h"
#include "TextPrinters.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace zelk {
namespace {

using namespace std::chrono_literals;

const Locale kEnUS(QStringLiteral("en-US"));
constexpr std::size_t kBufferFrames = 1600; // 100 ms at 16 kHz

// Blocks the calling thread until the task has ended, then returns its value. An error thrown in
// the task comes out of get(), which is what lets the tests below catch SpeechFrameworkError
// around an await().
template <typename T>
T await(Task<T> task)
{
    // The lambda is mutable because it moves the captured task out; it can therefore run only
    // once.
    auto handle = spawnDetached([task = std::move(task)]() mutable { return std::move(task); });
    handle.wait();
    return handle.get();
}

// Every result of a transcriber, as "text" or "text|final", then "end" or "error: …".
class ResultReader {
public:
    explicit ResultReader(SpeechTranscriber& transcriber)
    {
        auto stream = std::make_shared<AsyncStream<SpeechTranscriber::Result>>(transcriber.results());
        m_task = spawnDetached([stream, lines = m_lines]() -> Task<void> {
            try {
                while (true) {
                    std::optional<SpeechTranscriber::Result> result = co_await stream->next();
                    if (!result)
                        break;
                    // The marker is part of the line, so a settled "hello" becomes "hello|final"
                    // and a volatile one stays "hello".
                    lines->append(result->text + (result->isFinal ? QStringLiteral("|final") : QString()));
                }
                lines->append(QStringLiteral("end"));
            } catch (const SpeechFrameworkError& error) {
                lines->append(QStringLiteral("error: ") + error.localizedDescription());
            }
        });
    }
    // Waits for the end of the results.
    QStringList lines() const
    {
        // Besides making the list complete, the wait keeps the test's thread from reading it while
        // the task still appends. It blocks for good unless something ends the results, so
        // finalize or cancel the analysis first.
        m_task.wait();
        return *m_lines;
    }
    bool ended() const { return m_task.isFinished(); }

private:
    // Shared with the reading task, so the list lives until both the reader and the task have let
    // go of it.
    std::shared_ptr<QStringList> m_lines = std::make_shared<QStringList>();
    TaskHandle<void> m_task;
};

// An analysis of one transcriber with its input, driven from the test's thread.
struct Analysis {
    // Members are initialised in the order they are declared: the analyzer and the reader are both
    // built from the transcriber, so it has to stay first.
    std::shared_ptr<SpeechTranscriber> transcriber;
    std::shared_ptr<SpeechAnalyzer> analyzer;
    AsyncStream<AnalyzerInput> pending;
    AsyncStream<AnalyzerInput>::Continuation input;
    std::unique_ptr<ResultReader> reader;

    Analysis(SpeechFramework& framework, const Locale& locale, bool volatileResults = true)
        : transcriber(std::make_shared<SpeechTranscriber>(
              locale, volatileResults ? QList{SpeechTranscriber::ReportingOption::volatileResults}
                                      : QList<SpeechTranscriber::ReportingOption>{}))
        , analyzer(framework.makeAnalyzer(transcriber))
        , reader(std::make_unique<ResultReader>(*transcriber))
    {
        // The stream goes to the analyzer in start(), while the continuation stays here for feed()
        // and finalize().
        auto streams = AsyncStream<AnalyzerInput>::make();
        pending = std::move(streams.first);
        input = streams.second;
    }

    // Moves the input stream away, so an Analysis can be started only once. A failed start throws
    // from here.
    void start() { await(analyzer->start(std::move(pending))); }
    void feed(const std::vector<float>& samples) const
    {
        const AudioFormat format = PocketsphinxSpeechFramework::audioFormat();
        // The last buffer holds what is left: 4000 samples go out as 1600, 1600 and 800.
        for (std::size_t at = 0; at < samples.size(); at += kBufferFrames) {
            const std::size_t end = std::min(samples.size(), at + kBufferFrames);
            input.yield(AnalyzerInput(AudioBuffer(format, std::vector<float>(samples.begin() + long(at), samples.begin() + long(end)))));
        }
    }
    QStringList finalize()
    {
        // The input is ended first, since the analyzer is asked to finish through the end of it.
        // lines() then waits for the end of the results, so the returned list is complete.
        input.finish();
        await(analyzer->finalizeAndFinishThroughEndOfInput());
        return reader->lines();
    }
};

QStringList finals(const QStringList& lines)
{
    // Keeps the marker on the lines, so expected values and joined texts have to allow for it.
    return lines.filter(QStringLiteral("|final"));
}

class PocketsphinxRecognition : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, so the tests can count on the model
        // and the voice being there.
        if (!QFileInfo(PocketsphinxSpeechFramework::standardModelRoot() + QStringLiteral("/en-us/en-us/mdef")).isFile())
            GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        if (!test::SpokenAudio::toolsPresent())
            GTEST_SKIP() << "festival's HTS voice and sox are needed";
    }

    // gtest builds a new fixture for each test, so each test has its own framework, shared by the
    // analyses inside it.
    PocketsphinxSpeechFramework framework{PocketsphinxSpeechFramework::standardModelRoot()};
};

TEST_F(PocketsphinxRecognition, VolatileWordsThenTheSettledWordsOfEachUtterance)
{
    const std::vector<float> sentence = test::SpokenAudio::samples(QStringLiteral("Please call me tomorrow morning."), 1.0);
    ASSERT_FALSE(sentence.empty());
    Analysis analysis(framework, kEnUS);
    analysis.start();
    // Two utterances: the second second of silence ends the first.
    analysis.feed(sentence);
    analysis.feed(sentence);
    const QStringList lines = analysis.finalize();
    ASSERT_EQ(lines.last(), QStringLiteral("end")) << lines.join(u'\n').toStdString();

    const QStringList settled = finals(lines);
    // A lower bound only: the recogniser may settle a sentence in more than one piece.
    ASSERT_GE(settled.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(settled.first().startsWith(u' '));
    // Each later piece brings exactly one leading space, so the settled texts can be joined
    // without a separator.
    for (const QString& later : settled.mid(1))
        EXPECT_TRUE(later.startsWith(u' ') && !later.startsWith(QStringLiteral("  "))) << later.toStdString();
    // Volatile results come before the first settled words, and, once words were settled,
    // start with the separating space too.
    const qsizetype firstFinal = lines.indexOf(settled.first());
    // Everything before the first settled line is volatile, so an index of 0 would mean that no
    // volatile result came first.
    ASSERT_GT(firstFinal, 0);
    EXPECT_FALSE(lines.first().endsWith(QStringLiteral("|final")));
    for (const QString& line : lines.mid(firstFinal + 1)) {
        if (line != QStringLiteral("end")) {
            EXPECT_TRUE(line.startsWith(u' ')) << line.toStdString();
        }
    }
    // Trimming also catches a settled result made only of spaces, such as " |final".
    for (const QString& line : lines)
        EXPECT_NE(line.trimmed(), QStringLiteral("|final")) << "an empty result";
}

// The idle unload frees the model only while no analysis has the decoder, and the next analysis
// loads it again and hears the same words.
TEST_F(PocketsphinxRecognition, AnUnloadedModelIsLoadedAgainByTheNextAnalysis)
{
    const std::vector<float> sentence = test::SpokenAudio::samples(QStringLiteral("Please call me tomorrow morning."), 1.0);
    ASSERT_FALSE(sentence.empty());
    const QString unloaded = QStringLiteral("speech info: speech recogniser's model unloaded after idle timeout");
    test::LogCapture log;
    // Counts whole matching lines, so the test can tell one unload from two.
    const auto unloads = [&] { return log.lines().count(unloaded); };

    Analysis first(framework, kEnUS, false);
    first.start();
    first.feed(sentence);
    // The decoder is busy with the analysis: nothing is freed.
    framework.unloadModels();
    const QStringList heard = finals(first.finalize());
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_EQ(unloads(), 0);

    framework.unloadModels();
    // The unload need not be done when unloadModels() returns, so the test waits up to ten seconds
    // for its log line.
    ASSERT_TRUE(test::spinUntil([&] { return unloads() == 1; }, 10s));
    // Unloading what is already unloaded does nothing.
    framework.unloadModels();

    Analysis second(framework, kEnUS, false);
    second.start();
    second.feed(sentence);
    EXPECT_EQ(finals(second.finalize()), heard);
    // Still one after a whole further analysis: the repeated unload added no line of its own.
    EXPECT_EQ(unloads(), 1);
}

TEST_F(PocketsphinxRecognition, WithoutVolatileResultsOnlySettledWordsArrive)
{
    const std::vector<float> sentence = test::SpokenAudio::samples(QStringLiteral("Hello world, this is a test."));
    ASSERT_FALSE(sentence.empty());
    Analysis analysis(framework, kEnUS, false);
    analysis.start();
    analysis.feed(sentence);
    const QStringList lines = analysis.finalize();
    ASSERT_GE(lines.size(), 2);
    // All lines but the last must be settled ones; the last is the "end" checked below.
    EXPECT_EQ(finals(lines), lines.mid(0, lines.size() - 1));
    EXPECT_EQ(lines.last(), QStringLiteral("end"));
}

TEST_F(PocketsphinxRecognition, ANewerAnalysisTakesTheDecoderAndTheOlderOneLeavesItAlone)
{
    const std::vector<float> sentence = test::SpokenAudio::samples(QStringLiteral("Hello world, this is a test."));
    ASSERT_FALSE(sentence.empty());
    Analysis older(framework, kEnUS);
    older.start();
    // Half a sentence leaves the older analysis in the middle of its speech when the newer one
    // starts.
    older.feed(std::vector<float>(sentence.begin(), sentence.begin() + long(sentence.size() / 2)));
    Analysis newer(framework, kEnUS);
    newer.start();
    // The older analysis's audio is dropped now; its finalize ends its own results only.
    older.feed(sentence);
    newer.feed(sentence);
    // The older analysis is finalized while the newer one still has the decoder. If that ended the
    // decoder's utterance, the newer one's words checked below would suffer.
    const QStringList olderLines = older.finalize();
    EXPECT_EQ(olderLines.last(), QStringLiteral("end"));
    // Volatile lines from the first half are allowed here, settled ones are not.
    EXPECT_TRUE(finals(olderLines).isEmpty()) << olderLines.join(u'\n').toStdString();
    const QStringList newerLines = newer.finalize();
    ASSERT_EQ(newerLines.last(), QStringLiteral("end"));
    const QStringList settled = finals(newerLines);
    ASSERT_FALSE(settled.isEmpty()) << newerLines.join(u'\n').toStdString();
    // No leading space: the newer analysis does not count words from the older one as its own
    // earlier text.
    EXPECT_FALSE(settled.first().startsWith(u' '));
}

TEST_F(PocketsphinxRecognition, AFinishBeforeTheStartLeavesTheDecoderUntouched)
{
    const std::vector<float> sentence = test::SpokenAudio::samples(QStringLiteral("Hello world, this is a test."));
    ASSERT_FALSE(sentence.empty());
    Analysis current(framework, kEnUS);
    current.start();
    current.feed(sentence);

    Analysis late(framework, kEnUS);
    // Nothing was started, yet the results must end, or lines() would block for good.
    EXPECT_EQ(late.finalize(), QStringList{QStringLiteral("end")});
    // Starting after the finish must neither throw nor take the decoder from the analysis in
    // progress; the same goes for the start and the context after the cancel below.
    late.start();
    Analysis cancelled(framework, kEnUS);
    await(cancelled.analyzer->cancelAndFinishNow());
    cancelled.start();
    await(cancelled.analyzer->setContext(AnalysisContext{{{AnalysisContext::ContextualStringsTag::general, {QStringLiteral("Anthropic")}}}}));
    EXPECT_EQ(cancelled.reader->lines(), QStringList{QStringLiteral("end")});

    // The real check of the test: the running analysis still gets its settled words after all the
    // calls above.
    EXPECT_FALSE(finals(current.finalize()).isEmpty());
}

TEST_F(PocketsphinxRecognition, ACancelDropsTheUtteranceAndEndsTheResults)
{
    const std::vector<float> sentence = test::SpokenAudio::samples(QStringLiteral("Hello world, this is a test."));
    ASSERT_FALSE(sentence.empty());
    Analysis analysis(framework, kEnUS);
    analysis.start();
    analysis.feed(sentence);
    // The input has not ended: the cancel does not wait for it.
    await(analysis.analyzer->cancelAndFinishNow());
    // Reads the lines without finalize(), which would end the input and hide a cancel that waits
    // for it.
    const QStringList lines = analysis.reader->lines();
    EXPECT_EQ(lines.last(), QStringLiteral("end"));
    // The decoder is free for the next analysis.
    Analysis next(framework, kEnUS);
    next.start();
    next.feed(sentence);
    EXPECT_FALSE(finals(next.finalize()).isEmpty());
}

// A word the recogniser's dictionary lacks ("Terraform" is heard as "tariff arm") is heard,
// and written as the dictionary writes it, in a dictation whose context holds it; a later
// dictation with other phrases, or none, does not hear it, and one with it again does.
TEST_F(PocketsphinxRecognition, TheContextsPhrasesAreHeardInTheirOwnDictationOnly)
{
    const std::vector<float> sentence =
        test::SpokenAudio::samples(QStringLiteral("Please write the network plan in Terraform before Friday."), 1.0);
    ASSERT_FALSE(sentence.empty());
    struct Row {
        QStringList phrases;
        bool heard;
    };
    // The order of the rows matters, as all of them use one framework. The first shows that the
    // word is not heard unaided; the third and the last each follow a row that holds it and would
    // show a leftover.
    const Row rows[] = {
        {{}, false},
        {{QStringLiteral("Kombucha"), QStringLiteral("Terraform")}, true},
        {{QStringLiteral("Kombucha")}, false},
        {{QStringLiteral("Terraform")}, true},
        {{}, false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        Analysis analysis(framework, kEnUS);
        // Without phrases setContext() is not called at all, so the last row checks that an
        // analysis with no context does not inherit the phrases of the one before.
        if (!rows[i].phrases.isEmpty()) {
            await(analysis.analyzer->setContext(
                AnalysisContext{{{AnalysisContext::ContextualStringsTag::general, rows[i].phrases}}}));
        }
        analysis.start();
        analysis.feed(sentence);
        const QStringList lines = analysis.finalize();
        // Pieces are joined with nothing between them because later ones start with a space:
        // "write|final" and " it|final" become "write it".
        const QString text = finals(lines).join(QString()).remove(QStringLiteral("|final"));
        EXPECT_EQ(text.contains(QStringLiteral("Terraform")), rows[i].heard) << "dictation " << i << ": " << text.toStdString();
        // Outside its dictation the word is not heard in any spelling.
        if (!rows[i].heard) {
            EXPECT_FALSE(text.contains(QStringLiteral("terraform"), Qt::CaseInsensitive)) << text.toStdString();
        }
    }
}

TEST(PocketsphinxRecognitionFormat, SixteenKilohertzMonoFloatForEnglish)
{
    QTemporaryDir empty;
    PocketsphinxSpeechFramework standard(PocketsphinxSpeechFramework::standardModelRoot());
    PocketsphinxSpeechFramework none(empty.path());
    // The expected values follow the machine, so the test holds with and without the model; the
    // Russian row and the empty directory must give no format either way.
    const bool installed = !standard.installedModels().isEmpty();
    struct Row {
        SpeechFramework* framework;
        const char* locale;
        bool expected;
    };
    // "en_GB" is served as well, with an underscore and a region other than the en-US that
    // installedLocales() reports.
    const Row rows[] = {
        {&standard, "en-US", installed}, {&standard, "en_GB", installed}, {&standard, "ru-RU", false},
        {&none, "en-US", false},
    };
    for (const Row& row : rows) {
        const SpeechTranscriber transcriber(Locale(QString::fromLatin1(row.locale)), {});
        const std::optional<AudioFormat> format = await(row.framework->bestAvailableAudioFormat(transcriber));
        EXPECT_EQ(format.has_value(), row.expected) << row.locale;
        if (format) {
            EXPECT_EQ(*format, (AudioFormat{16000, 1, AudioFormat::SampleType::float32, true})) << row.locale;
        }
    }
}

TEST(PocketsphinxRecognitionInstall, AMissingModelNamesThePackageToInstall)
{
    QTemporaryDir empty;
    PocketsphinxSpeechFramework none(empty.path());
    const SpeechTranscriber transcriber(kEnUS, {});
    EXPECT_TRUE(await(none.installedLocales()).isEmpty());
    const std::shared_ptr<AssetInstallationRequest> request = await(none.assetInstallationRequest(transcriber));
    // Stops the test here on null, as the request is dereferenced below.
    ASSERT_TRUE(request);
    QString reason;
    try {
        // If this did not throw, the reason would stay empty and the check below would fail.
        await(request->downloadAndInstall());
    } catch (const SpeechFrameworkError& error) {
        reason = error.localizedDescription();
    }
    EXPECT_TRUE(reason.contains(QStringLiteral("pocketsphinx-en-us"))) << reason.toStdString();

    // Without a model, an analysis cannot start, and its finalize still ends its results.
    Analysis analysis(none, kEnUS);
    EXPECT_THROW(analysis.start(), SpeechFrameworkError);
    // Just "end" and no error line: the failed start is reported by the exception alone, not
    // through the results as well.
    EXPECT_EQ(analysis.finalize(), QStringList{QStringLiteral("end")});

    PocketsphinxSpeechFramework standard(PocketsphinxSpeechFramework::standardModelRoot());
    // The remaining checks need an installed model. A plain return lets the checks above still
    // count as a pass, where a skip would mark the whole test skipped.
    if (standard.installedModels().isEmpty())
        return;
    EXPECT_EQ(await(standard.installedLocales()), QList<Locale>{kEnUS});
    // With the model present there is nothing to install, so the request is null.
    EXPECT_EQ(await(standard.assetInstallationRequest(transcriber)), nullptr);
}

} // namespace
} // namespace zelk
