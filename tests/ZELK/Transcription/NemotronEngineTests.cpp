// The Nemotron engine over a scripted model in the store: the text stream of a dictation, the
// input formats, failures of the session, the idle unload after finish(), and two dictations
// on the shared session.

#include "InstalledModel.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TranscribeFixture.h"

#include "Platform/Defaults/InMemoryDefaults.h"
#include "ZELK/Core/TranscriptionError.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/NemotronEngine.h"
#include "ZELK/Transcription/NemotronModels.h"

#include <chrono>

namespace zelk {

// Stands in the chunk's own namespace, where GoogleTest's argument-dependent lookup finds it; in
// the unnamed namespace below it would be passed over.
void PrintTo(const TranscriptionChunk& chunk, std::ostream* os)
{
    *os << "{\"" << chunk.text.toStdString() << "\", " << (chunk.isFinal ? "final" : "tentative") << "}";
}

namespace test {
namespace {

using namespace std::chrono_literals;
using Chunks = std::vector<TranscriptionChunk>;

// A model whose text is the number of samples it has been fed, for every count up to `upTo`.
ScriptedModel countingModel(std::uint64_t upTo)
{
    // Step n is reached at n samples and its text is the number n, so after 320 samples the text
    // reads "320". Nothing is scripted for zero samples.
    ScriptedModel model;
    for (std::uint64_t n = 1; n <= upTo; ++n)
        model.steps.push_back({n, "", std::to_string(n)});
    return model;
}

// A buffer of one constant value, as the tests look at how many samples arrive and not at their
// sound. It holds frames times channels values: 320 stereo frames make 640.
AudioChunk chunk(double rate, std::uint32_t channels, std::uint32_t frames,
                 AudioFormat::SampleType type = AudioFormat::SampleType::float32, bool interleaved = false)
{
    const AudioFormat format{rate, channels, type, interleaved};
    if (type == AudioFormat::SampleType::int16)
        return AudioChunk(AudioBuffer(format, std::vector<std::int16_t>(std::size_t(frames) * channels, 1000)));
    return AudioChunk(AudioBuffer(format, std::vector<float>(std::size_t(frames) * channels, 0.25f)));
}

// The default 320 frames are one step of the default model: the first buffer gives "hello", the
// second reaches 640 samples and gives "hello world".
AudioChunk speech(std::uint32_t frames = 320)
{
    return chunk(16000, 1, frames);
}

// Starts an engine on the main actor and reads its text stream into a list, noting how it
// ended; or notes why the start failed.
struct Reader {
    // `ended` is set when the stream is over, normally or by an error, and `error` tells the two
    // apart. After a failed start `ended` stays false and only `startError` is filled.
    Chunks chunks;
    bool ended = false;
    QString error;
    QString startError;

    // The task writes into this reader and uses the engine by reference, so both have to outlive
    // it.
    TaskHandle<void> start(NemotronEngine& engine)
    {
        auto read = [this, &engine]() -> Task<void> {
            // Kept outside the first try block, so that errors of the start and errors of the
            // running stream are caught apart and land in different fields.
            std::optional<AsyncStream<TranscriptionChunk>> stream;
            try {
                stream.emplace(co_await engine.start());
            } catch (const TranscriptionError& failure) {
                // The holder's refusals carry a text for the user; the library's errors below
                // carry the name of the step that failed.
                startError = failure.errorDescription();
            } catch (const TranscribeError& failure) {
                startError = failure.context();
            }
            if (!stream)
                co_return;
            try {
                // An empty result is the normal end of the stream.
                while (auto next = co_await stream->next())
                    chunks.push_back(*next);
            } catch (const TranscribeError& failure) {
                error = failure.context();
            }
            ended = true;
        };
        // The lambda itself is moved into the task. A coroutine's captures live in its closure and
        // not in its frame, so calling it here would leave them dangling once this function
        // returns.
        return spawn(MainActor::executor(), std::move(read));
    }
};

// Keeps an installed scripted model, the settings and the holders whose session the engines share.
// Audio goes in through feed() and text comes out in a Reader, which catches up only when the main
// actor is drained.
class NemotronEngineTest : public RuntimeTest {
protected:
    explicit NemotronEngineTest(const ScriptedModel& scripted = InstalledModel::defaultModel())
        : model(scripted)
    {
        model.install();
        settings.setModelUnloadMinutes(5);
    }

    // A sleeping idle timer left at the end would never wake: stop every holder's.
    void TearDown() override
    {
        // A test may have replaced `holder`, and each holder has a timer of its own, so all those
        // made are stopped.
        for (const auto& made : holders)
            run(made->scheduleUnload(0));
        drain();
    }

    std::shared_ptr<NemotronModels> makeHolder()
    {
        // No download addresses and no progress: a missing file is therefore reported as not
        // downloaded, never as a percentage.
        holders.push_back(std::make_shared<NemotronModels>(model.store, QList<QUrl>{}, [] { return std::nullopt; }));
        return holders.back();
    }

    // Takes whatever `holder` points to at the time. Engines made from the same holder work on one
    // loaded session.
    std::shared_ptr<NemotronEngine> makeEngine() { return std::make_shared<NemotronEngine>(holder, settings); }

    // Starts `engine` and reads its stream.
    void start(NemotronEngine& engine, Reader& reader)
    {
        // The handle is dropped, and the task goes on reading without it. After the drain the
        // start has either failed or the reader is waiting for its first chunk.
        reader.start(engine);
        drain();
    }

    // Waits for the engine to take the buffer but not for the reader, so drain before looking at
    // the chunks.
    void feed(NemotronEngine& engine, AudioChunk audio) { run(engine.feed(std::move(audio))); }
    void finish(NemotronEngine& engine) { run(engine.finish()); }

    std::uint64_t calls(transcribe_test_call call) const { return transcribe_test_calls(call); }

    TranscribeFixture library;
    InstalledModel model;
    InMemoryDefaults defaults;
    Settings settings{defaults};
    // Must stay above `holder`, whose initialiser already adds to this list.
    std::vector<std::shared_ptr<NemotronModels>> holders;
    std::shared_ptr<NemotronModels> holder = makeHolder();
    LogCapture log;
};

TEST_F(NemotronEngineTest, ADictationStreamsTheWholeTextSoFarAndEndsWithTheFinalText)
{
    auto engine = makeEngine();
    Reader reader;
    start(*engine, reader);
    EXPECT_EQ(run(engine->preferredInputFormat()), NemotronEngine::targetFormat());

    feed(*engine, speech());
    feed(*engine, speech());
    finish(*engine);
    drain();

    // Each chunk repeats the whole text so far instead of adding to the last one, and finish()
    // sends the text once more, marked final.
    EXPECT_EQ(reader.chunks, (Chunks{{QStringLiteral("hello"), false},
                                     {QStringLiteral("hello world"), false},
                                     {QStringLiteral("hello world"), true}}));
    EXPECT_TRUE(reader.ended);
    EXPECT_TRUE(reader.error.isEmpty());
    // Only a failed finalize resets the stream.
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_RESET), 0u);
    // The idle unload follows with the settings' minutes.
    EXPECT_EQ(clock.pendingTimers(), 1u);
    advance(5min);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("speech info: Nemotron: unloaded after idle timeout")));
}

TEST_F(NemotronEngineTest, StartHoldsOffAnIdleUnloadThatWasRunning)
{
    // Loads the model and starts a one-minute idle timer, which the ten minutes below would far
    // overrun.
    holder->warmUp(1);
    drain();
    ASSERT_EQ(clock.pendingTimers(), 1u);
    auto engine = makeEngine();
    Reader reader;
    start(*engine, reader);
    advance(10min);
    EXPECT_FALSE(log.lines().contains(QStringLiteral("speech info: Nemotron: unloaded after idle timeout")));
    // The dictation used the session that the warm-up had loaded.
    EXPECT_EQ(calls(TRANSCRIBE_TEST_OPEN), 1u);
    finish(*engine);
    drain();
}

TEST_F(NemotronEngineTest, AudioOutsideAStartedDictationIsIgnored)
{
    auto engine = makeEngine();
    // Three buffers must not get through: this one before the start, an empty one during the
    // dictation, and one after finish().
    feed(*engine, speech());
    Reader reader;
    start(*engine, reader);
    feed(*engine, speech(0));
    finish(*engine);
    feed(*engine, speech());
    drain();

    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_FEED), 0u);
    // A dictation that heard nothing still ends with a final chunk, an empty one.
    EXPECT_EQ(reader.chunks, (Chunks{{QString(), true}}));
}

TEST_F(NemotronEngineTest, AFailingFeedDropsItsBufferAndTheNextIsFedNormally)
{
    auto engine = makeEngine();
    Reader reader;
    start(*engine, reader);
    // Drops the lines of the loading, as the log is compared as a whole below.
    log.clear();
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_FEED, 5, 1);

    feed(*engine, speech());
    feed(*engine, speech());
    drain();

    // The second buffer gives "hello" and not "hello world": the 320 samples of the failed feed
    // never counted, so the model is at its first step.
    EXPECT_EQ(reader.chunks, (Chunks{{QStringLiteral("hello"), false}}));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("speech error: Nemotron feed failed: <private>")});
    EXPECT_FALSE(reader.ended);
    finish(*engine);
    drain();
}

TEST_F(NemotronEngineTest, AFailingFinalizeResetsTheStreamAndEndsItWithTheError)
{
    auto engine = makeEngine();
    Reader reader;
    start(*engine, reader);
    feed(*engine, speech());
    transcribe_test_fail(TRANSCRIBE_TEST_STREAM_FINALIZE, 9, 1);

    finish(*engine);
    drain();

    // No final chunk comes, as the stream ends with the error instead.
    EXPECT_EQ(reader.chunks, (Chunks{{QStringLiteral("hello"), false}}));
    EXPECT_EQ(reader.error, QStringLiteral("finalizing stream"));
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_RESET), 1u);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("speech error: Nemotron finalize failed: <private>")));
    // The failure doesn't keep the model loaded: the idle unload is scheduled all the same.
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST_F(NemotronEngineTest, StartFailsWithTheHolderOrTheLibraryError)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;
    };
    // The case that removes the model file comes last, because nothing puts the file back.
    const std::vector<Case> cases = {
        {"a refused stream", [] { transcribe_test_fail(TRANSCRIBE_TEST_STREAM_BEGIN, 7, 1); }, QStringLiteral("beginning stream")},
        {"no model file", [&] { QFile::remove(model.store.modelPath()); },
         QStringLiteral("The Nemotron model isn't downloaded yet - use \u201cDownload Nemotron model\u2026\u201d in the menu.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh holder has no session yet. The old one could serve the session loaded in the
        // case before and never notice that the file is gone.
        holder = makeHolder();
        c.arrange();
        auto engine = makeEngine();
        Reader reader;
        start(*engine, reader);
        EXPECT_EQ(reader.startError, c.error);

        // finish() after a failed start returns normally and still asks for the idle unload.
        const auto finalizes = calls(TRANSCRIBE_TEST_STREAM_FINALIZE);
        finish(*engine);
        drain();
        EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_FINALIZE), finalizes);
    }
}

TEST_F(NemotronEngineTest, FinishWithoutASessionStillSchedulesTheIdleUnload)
{
    // Asking for the session directly loads the model without scheduling an unload, so a timer
    // seen later can only come from finish().
    run(holder->session());
    ASSERT_EQ(clock.pendingTimers(), 0u);
    auto engine = makeEngine();
    finish(*engine);
    // A second finish() must not add a second timer.
    finish(*engine);
    drain();
    EXPECT_EQ(clock.pendingTimers(), 1u);
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_FINALIZE), 0u);
}

TEST_F(NemotronEngineTest, ALateFinishOfTheFirstDictationLeavesTheSecondAlone)
{
    auto first = makeEngine();
    Reader firstReader;
    start(*first, firstReader);
    feed(*first, speech());

    // The second dictation begins on the shared session while the first is not finished.
    auto second = makeEngine();
    Reader secondReader;
    start(*second, secondReader);
    feed(*second, speech());

    // Taken after the second dictation's first buffer, so any rise would come from the first
    // engine's late audio.
    const auto feeds = calls(TRANSCRIBE_TEST_STREAM_FEED);
    feed(*first, speech());
    finish(*first);
    drain();
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_FEED), feeds);
    // The finalize would have ended the stream that now belongs to the second dictation.
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_FINALIZE), 0u);
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_RESET), 0u);
    // The first stream ends normally with what it had.
    EXPECT_EQ(firstReader.chunks, (Chunks{{QStringLiteral("hello"), false}}));
    EXPECT_TRUE(firstReader.ended);
    EXPECT_TRUE(firstReader.error.isEmpty());

    feed(*second, speech());
    finish(*second);
    drain();
    // The second dictation counts from zero: its own two buffers take it through both steps,
    // untouched by what the first one fed.
    EXPECT_EQ(secondReader.chunks, (Chunks{{QStringLiteral("hello"), false},
                                           {QStringLiteral("hello world"), false},
                                           {QStringLiteral("hello world"), true}}));
}

// Turns the text into a measure: with the counting model the latest chunk says how many samples
// came out of the conversion. The 17000 steps leave room for the longest test, one second of 16000
// samples and about 160 more.
class NemotronEngineFormatTest : public NemotronEngineTest {
protected:
    NemotronEngineFormatTest()
        : NemotronEngineTest(countingModel(17000))
    {
    }

    // Samples the session has been fed so far, as the counting model reports them.
    static qint64 fed(const Reader& reader) { return reader.chunks.empty() ? 0 : reader.chunks.back().text.toLongLong(); }
};

TEST_F(NemotronEngineFormatTest, EveryInputFormatReachesTheSessionAsSixteenKilohertzMono)
{
    struct Case {
        const char* name;
        AudioChunk audio;
        // Samples expected after one buffer, or -1 where the resampler gives no exact number and a
        // range is checked instead.
        qint64 fedAfterOne;
    };
    const std::vector<Case> cases = {
        {"16 kHz mono float", chunk(16000, 1, 320), 320},
        {"16 kHz mono float, interleaved", chunk(16000, 1, 320, AudioFormat::SampleType::float32, true), 320},
        {"16 kHz mono int16", chunk(16000, 1, 320, AudioFormat::SampleType::int16), 320},
        {"16 kHz stereo float", chunk(16000, 2, 320, AudioFormat::SampleType::float32, true), 320},
        // The filter holds back its half width at first: fewer than 160 come out.
        {"48 kHz mono float", chunk(48000, 1, 480), -1},
    };
    // The cases share one holder, yet the count begins again each time, since every start begins a
    // new stream.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = makeEngine();
        Reader reader;
        start(*engine, reader);
        feed(*engine, c.audio);
        drain();
        if (c.fedAfterOne >= 0) {
            EXPECT_EQ(fed(reader), c.fedAfterOne);
        } else {
            // 480 frames at 48 kHz last 10 ms, which is 160 samples at 16 kHz, less what the
            // filter still holds. This is read before finish(), so nothing has been flushed.
            EXPECT_GT(fed(reader), 100);
            EXPECT_LE(fed(reader), 161);
        }
        finish(*engine);
        drain();
    }
}

TEST_F(NemotronEngineFormatTest, TheConverterRunsOnAcrossBuffersAndIsRemadeForANewFormat)
{
    auto engine = makeEngine();
    Reader reader;
    start(*engine, reader);
    // A second at 48 kHz in 10 ms buffers: one converter throughout loses only its half width.
    for (int i = 0; i < 100; ++i)
        feed(*engine, chunk(48000, 1, 480));
    drain();
    const qint64 oneSecond = fed(reader);
    // 100 buffers of 480 frames become 16000 samples. A converter made anew for each buffer would
    // lose its half width a hundred times and end far below this.
    EXPECT_NEAR(double(oneSecond), 16000.0, 10.0);

    // A new format starts a new converter, which holds back its own half width again.
    feed(*engine, chunk(44100, 1, 441));
    drain();
    // 441 frames at 44.1 kHz are again 10 ms, so 160 samples would come out if nothing were held
    // back. Staying below that shows the new converter's own delay.
    EXPECT_GT(fed(reader) - oneSecond, 100);
    EXPECT_LT(fed(reader) - oneSecond, 160);
    finish(*engine);
    drain();
}

} // namespace
} // namespace test
} // namespace zelk
