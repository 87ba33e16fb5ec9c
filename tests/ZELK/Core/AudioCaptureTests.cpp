/*
 * Tests AudioCapture with fake hardware and a fake recording session in place of a sound server,
 * and with time that the tests advance themselves. The fixture's closures note what the capture
 * reports in events, chunks, levels and failures, which the tests then compare. A start is a task
 * that proceeds only when spawned on the executor and drained, which lets a test place a stop or a
 * time limit at an exact point. The spy is shared with the session that the capture owns: through
 * it a test chooses how a start goes, delivers buffers and sees what was recorded.
 */
#include "ZELK/Core/AudioCapture.h"
#include "ZELK/Core/TranscriptionError.h"

#include "FakeAudioHardware.h"
#include "FakeCaptureSession.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::FakeCaptureSession;
using Type = AudioFormat::SampleType;

// 16000 Hz, one channel, float samples, interleaved. The tests deliver buffers that differ from it
// in one field at a time, and each such buffer has to be dropped.
const AudioFormat kEngineFormat{16000, 1, Type::float32, true};

// Fills every channel with the same value: 320 frames of two channels make 640 samples. It builds
// float samples only, so integer buffers are made by hand.
AudioBuffer constant(const AudioFormat& format, std::uint32_t frames, float value)
{
    return AudioBuffer(format, std::vector<float>(std::size_t(frames) * format.channelCount, value));
}

class AudioCaptureTest : public test::RuntimeTest {
protected:
    AudioCaptureTest()
    {
        // The tests refer to these by id: 1 is a monitor, which must never be recorded, 2 the
        // default microphone, and 3 a headset without a description.
        hardware.sourceList = {
            {1, QStringLiteral("alsa_output.speakers.monitor"), QStringLiteral("Monitor of Speakers"), 2, true},
            {2, QStringLiteral("alsa_input.builtin"), QStringLiteral("Built-in Microphone"), 2, false},
            {3, QStringLiteral("usb_input.headset"), QString(), 1, false},
        };
        hardware.defaultSource = 2;
        auto session = std::make_unique<FakeCaptureSession>();
        // Taken before the session moves into the capture, since the test cannot reach the session
        // afterwards.
        spy = session->spy;
        capture = std::make_unique<AudioCapture>(std::move(session), hardware);
    }

    ~AudioCaptureTest() override
    {
        // The closures write to the fixture's members, so the capture is stopped and the queued
        // work run while those members still exist.
        capture->stop();
        drain();
    }

    // Only makes the task; nothing is recorded until the caller spawns it and drains the executor.
    Task<void> starting(std::optional<std::uint32_t> device = std::nullopt, AudioFormat format = kEngineFormat)
    {
        return capture->start(
            format, device,
            [this](AudioChunk chunk) {
                events.push_back(QStringLiteral("buffer"));
                chunks.push_back(std::move(chunk));
            },
            [this](float level) {
                events.push_back(QStringLiteral("level"));
                levels.push_back(level);
            },
            [this](std::exception_ptr error) {
                // An exception_ptr shows its type only when rethrown, so this is how the failure's
                // kind is read.
                try {
                    std::rethrow_exception(error);
                } catch (const TranscriptionError& e) {
                    failures.push_back(e.kind());
                } catch (...) {
                    ADD_FAILURE() << "the capture failed with something else than a TranscriptionError";
                }
            });
    }

    // Starts capture and runs the main actor; gives the start's task.
    TaskHandle<void> start(std::optional<std::uint32_t> device = std::nullopt, AudioFormat format = kEngineFormat)
    {
        auto handle = spawn(executor, starting(device, format));
        drain();
        return handle;
    }

    // Declared before the capture that is built with it, and so destroyed after it.
    test::FakeAudioHardware hardware;
    std::shared_ptr<FakeCaptureSession::Spy> spy;
    std::unique_ptr<AudioCapture> capture;
    test::LogCapture log;
    // Levels and buffers share this one list because their order relative to each other is tested;
    // failures are kept apart.
    QStringList events;
    std::vector<AudioChunk> chunks;
    std::vector<float> levels;
    std::vector<TranscriptionError::Case> failures;
};

// The expected level is (dB + 50) / 50, held between 0 and 1. An rms of 0.01 is 20 * log10(0.01) =
// -40 dB and gives 10 / 50 = 0.2, while 0.001 is -60 dB and would be negative, so it gives 0.
TEST(AudioCaptureLevel, isTheRmsOfChannelZeroInDecibelsBetweenMinusFiftyAndZero)
{
    std::vector<float> square(480);
    // The samples alternate between -1 and 1, so their mean is 0 but their rms is 1; a plain
    // average would not pass.
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 1.0f : -1.0f;
    // Channel 0 silent, channel 1 loud: only channel 0 counts.
    std::vector<float> stereo(960, 0.0f);
    // In interleaved stereo the odd indexes belong to channel 1. Counting both channels would give
    // an rms of about 0.707, or -3 dB, and a level near 0.94 instead of 0.
    for (std::size_t i = 1; i < stereo.size(); i += 2)
        stereo[i] = 1.0f;
    struct Case {
        const char* name;
        AudioBuffer buffer;
        float level;
    };
    const Case cases[] = {
        {"silence", constant(kEngineFormat, 320, 0.0f), 0.0f},
        {"full-scale square wave", AudioBuffer(kEngineFormat, square), 1.0f},
        {"rms 0.01 is -40 dB", constant(kEngineFormat, 320, 0.01f), 0.2f},
        {"rms 0.001 is -60 dB, below the floor", constant(kEngineFormat, 320, 0.001f), 0.0f},
        {"only channel 0 of interleaved stereo", AudioBuffer(AudioFormat{16000, 2, Type::float32, true}, stereo), 0.0f},
        {"integer samples have no float data",
         AudioBuffer(AudioFormat{16000, 1, Type::int16, true}, std::vector<std::int16_t>(320, 20000)), 0.0f},
        {"a NaN sample reads as silence", constant(kEngineFormat, 320, std::nanf("")), 0.0f},
        {"an infinite sample reads as silence", constant(kEngineFormat, 320, INFINITY), 0.0f},
    };
    // EXPECT_NEAR fails for a NaN result, so the NaN case also shows that the level itself is a
    // proper number.
    for (const Case& c : cases)
        EXPECT_NEAR(AudioCapture::rms(c.buffer), c.level, 1e-5f) << c.name;
}

TEST_F(AudioCaptureTest, eachBufferInTheEngineFormatGivesItsLevelThenTheChunkOfThatSameBuffer)
{
    auto started = start();
    ASSERT_TRUE(started.isFinished());
    started.get();
    EXPECT_EQ(spy->source, QStringLiteral("alsa_input.builtin"));
    EXPECT_EQ(spy->format, kEngineFormat);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("audio info: capture started - Built-in Microphone → engine 16000.000000Hz")});

    const AudioBuffer first = constant(kEngineFormat, 320, 0.01f);
    spy->deliver(first);
    spy->deliver(constant(kEngineFormat, 0, 0.0f)); // no samples: no callbacks
    spy->deliver(constant(kEngineFormat, 320, 1.0f));
    EXPECT_EQ(events, (QStringList{QStringLiteral("level"), QStringLiteral("buffer"), QStringLiteral("level"),
                                   QStringLiteral("buffer")}));
    ASSERT_EQ(chunks.size(), 2u);
    // Compares where the samples lie, not their values: a chunk with an equal copy of the samples
    // would fail.
    EXPECT_EQ(chunks[0].buffer.floatChannelData(0), first.floatChannelData(0)) << "the chunk is another buffer";
    EXPECT_NEAR(levels[0], 0.2f, 1e-5f);
    EXPECT_NEAR(levels[1], 1.0f, 1e-5f);
}

TEST_F(AudioCaptureTest, buffersInAnyOtherFormatAreDroppedWithOneWarningPerStart)
{
    struct Case {
        const char* name;
        AudioFormat format;
    };
    const Case cases[] = {
        {"another rate", {48000, 1, Type::float32, true}},
        {"another channel count", {16000, 2, Type::float32, true}},
        {"another sample type", {16000, 1, Type::int16, true}},
        {"another layout", {16000, 1, Type::float32, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start().get();
        // Drops the line that the start logged, so that the comparison below sees the warning
        // alone.
        log.clear();
        const AudioBuffer wrong = c.format.sampleType == Type::int16
            ? AudioBuffer(c.format, std::vector<std::int16_t>(640, 1))
            : constant(c.format, 320, 0.5f);
        // Delivered twice, yet one line is expected. The next case expects its own line again,
        // since it begins with a new start.
        spy->deliver(wrong);
        spy->deliver(wrong);
        EXPECT_TRUE(events.isEmpty());
        // The message names only the rates, so in the last three cases it reads 16000.000000Hz on
        // both sides although something else differs.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("audio error: microphone delivered %1Hz where 16000.000000Hz was asked for")
                                               .arg(c.format.sampleRate, 0, 'f', 6)});
        // A wrong buffer does not end the capture: one in the right format still gets through
        // afterwards.
        spy->deliver(constant(kEngineFormat, 320, 0.5f));
        EXPECT_EQ(chunks.size(), 1u);
        capture->stop();
        // The capture is reused by the next case, which expects no events at first and then
        // exactly one chunk.
        chunks.clear();
        events.clear();
    }
}

TEST_F(AudioCaptureTest, theDeviceIsFoundByItsUidOrTheSystemDefaultStandsIn)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> device;
        QString recorded;
        QStringList errors;
    };
    // Two ways of falling back to the default: no source has the id 42, and nothing is logged as
    // an error; id 1 exists but is a monitor, and the error line names its uid.
    const Case cases[] = {
        {"no device: the default", std::nullopt, QStringLiteral("alsa_input.builtin"), {}},
        {"a present input", 3u, QStringLiteral("usb_input.headset"), {}},
        {"an id without a device: the default, quietly", 42u, QStringLiteral("alsa_input.builtin"), {}},
        {"a monitor is no microphone", 1u, QStringLiteral("alsa_input.builtin"),
         {QStringLiteral("audio error: microphone alsa_output.speakers.monitor is gone - using the system one")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        start(c.device).get();
        EXPECT_EQ(spy->source, c.recorded);
        QStringList errors;
        // A start also logs an info line, which this comparison leaves out.
        for (const QString& line : log.lines()) {
            if (line.startsWith(QStringLiteral("audio error")))
                errors << line;
        }
        EXPECT_EQ(errors, c.errors);
        capture->stop();
    }
}

TEST_F(AudioCaptureTest, withNothingToRecordThroughStartFailsWithNoMicrophone)
{
    // Sources 2 and 3 are still listed; without a default, start fails rather than picking one of
    // them.
    hardware.defaultSource.reset();
    auto started = start();
    ASSERT_TRUE(started.isFinished());
    try {
        started.get();
        FAIL() << "start succeeded";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Case::noMicrophone);
    }
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("audio error: no microphone to record through")});
    // The failure comes before the session is asked to record anything.
    EXPECT_EQ(spy->starts, 0);
    EXPECT_FALSE(capture->isRunning());
}

TEST_F(AudioCaptureTest, aRefusedDeviceFailsWithTheSystemsErrorAndLeavesCaptureStopped)
{
    spy->start = FakeCaptureSession::Start::fails;
    auto started = start();
    ASSERT_TRUE(started.isFinished());
    // The session's own error comes out of the task as a CaptureError, not as the noMicrophone
    // failure of the test above.
    EXPECT_THROW(started.get(), CaptureError);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("audio error: could not open the microphone: Device or resource busy")});
    EXPECT_FALSE(capture->isRunning());
}

TEST_F(AudioCaptureTest, startWhileRunningKeepsTheFirstClosuresAndStopWhileStoppedSaysNothing)
{
    capture->stop();
    EXPECT_TRUE(log.lines().isEmpty());
    start().get();
    int second = 0;
    // Asks for another device as well as other closures. The start count staying at 1 shows that
    // neither takes effect while the first recording runs.
    auto again = spawn(executor, capture->start(kEngineFormat, 3u, [&](AudioChunk) { ++second; }, [&](float) { ++second; }));
    drain();
    again.get();
    EXPECT_EQ(spy->starts, 1);
    spy->deliver(constant(kEngineFormat, 320, 0.5f));
    EXPECT_EQ(second, 0);
    EXPECT_EQ(chunks.size(), 1u);

    log.clear();
    capture->stop();
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("audio info: capture stopped")});
    // The spy hands over one more buffer after the stop, as a late delivery would; the count must
    // stay at 1.
    spy->deliver(constant(kEngineFormat, 320, 0.5f));
    EXPECT_EQ(chunks.size(), 1u) << "a buffer arrived after stop()";
}

TEST_F(AudioCaptureTest, aServerThatDoesNotStartTheRecordingCountsAsNoMicrophoneAfterTheBound)
{
    spy->start = FakeCaptureSession::Start::pending;
    auto started = start();
    // One millisecond short of the limit the start still waits; the next advance reaches the limit
    // exactly and must end it.
    advance(AudioCapture::kStartLimit - 1ms);
    EXPECT_FALSE(started.isFinished());
    advance(1ms);
    ASSERT_TRUE(started.isFinished());
    try {
        started.get();
        FAIL() << "start succeeded";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Case::noMicrophone);
    }
    EXPECT_FALSE(capture->isRunning());
    EXPECT_FALSE(spy->running()) << "the abandoned recording was not stopped";
    EXPECT_EQ(log.lines().last(), QStringLiteral("audio error: no microphone to record through"));
}

TEST_F(AudioCaptureTest, aStopWhileStartingEndsTheStartQuietly)
{
    spy->start = FakeCaptureSession::Start::pending;
    auto started = start();
    // start() has already drained, so the task is waiting for the server when the stop arrives. It
    // must then finish without an exception and without reporting a started capture.
    capture->stop();
    drain();
    ASSERT_TRUE(started.isFinished());
    EXPECT_NO_THROW(started.get());
    EXPECT_FALSE(capture->isRunning());
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("capture started"))) << line.toStdString();
}

// A stop between the call and the moment its task runs wins: nothing is recorded.
TEST_F(AudioCaptureTest, aStopBeforeTheStartsTaskRunsStartsNothing)
{
    // The start is called here but its task is spawned only after the stop, unlike the test above,
    // where the task was already under way.
    Task<void> pending = starting();
    capture->stop();
    auto handle = spawn(executor, std::move(pending));
    drain();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_NO_THROW(handle.get());
    EXPECT_EQ(spy->starts, 0);
    EXPECT_FALSE(capture->isRunning());
}

// A recording that ends by itself, or hears nothing at all, ends the capture as a missing
// microphone; once stopped, nothing is reported any more.
TEST_F(AudioCaptureTest, aRecordingThatEndsOrStaysMuteFailsAsAMissingMicrophone)
{
    struct Case {
        const char* name;
        // Run after a successful start; what it does decides whether the capture fails.
        std::function<void()> happen;
        std::optional<QString> logged; // none: no failure
    };
    const Case cases[] = {
        {"its source went away",
         [this] { spy->end(QStringLiteral("No such entity")); },
         QStringLiteral("audio error: the microphone stopped delivering audio (No such entity) - ending the capture")},
        {"nothing for the whole limit", [this] { advance(AudioCapture::kSilenceLimit); },
         QStringLiteral("audio error: the microphone stopped delivering audio (no audio for 3 seconds) - ending the "
                        "capture")},
        {"one buffer within the limit",
         [this] {
             // The buffer arrives one millisecond before the limit and holds only zeros, which
             // still counts as audio. The ten seconds after it pass without a failure, so the
             // limit covers only the wait for the first buffer.
             advance(AudioCapture::kSilenceLimit - 1ms);
             spy->deliver(constant(kEngineFormat, 320, 0.0f));
             advance(10s);
         },
         std::nullopt},
        {"ended after the stop",
         [this] {
             // Copied before the stop, as the spy's callback may be gone afterwards. Calling the
             // copy plays a server whose notice of the end comes late.
             auto ended = spy->onEnded;
             capture->stop();
             if (ended)
                 ended(QStringLiteral("Connection terminated"));
             advance(10s);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        start().get();
        log.clear();
        c.happen();
        drain();
        if (c.logged) {
            EXPECT_EQ(failures, std::vector<TranscriptionError::Case>{TranscriptionError::Case::noMicrophone});
            EXPECT_FALSE(capture->isRunning());
            EXPECT_FALSE(spy->running()) << "the ended recording was not stopped";
            // value(0) gives an empty string when nothing was logged, so a missing line fails the
            // comparison instead of reading past the list.
            EXPECT_EQ(log.lines().value(0), *c.logged);
        } else {
            EXPECT_TRUE(failures.empty());
        }
        // After a failure the capture is already stopped and this second stop changes nothing; the
        // other cases need it before the next start.
        capture->stop();
    }
}

// Without a microphone the server's default source is the speakers' monitor: never recorded.
TEST_F(AudioCaptureTest, aMonitorAsTheDefaultSourceIsNoMicrophone)
{
    // The monitor is now the only source and also the default, so there is nothing to fall back to
    // and the session is never started.
    hardware.sourceList = {
        {1, QStringLiteral("alsa_output.speakers.monitor"), QStringLiteral("Monitor of Speakers"), 2, true}};
    hardware.defaultSource = 1;
    auto started = start();
    ASSERT_TRUE(started.isFinished());
    EXPECT_THROW(started.get(), TranscriptionError);
    EXPECT_EQ(spy->starts, 0);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("audio error: no microphone to record through")});
}

} // namespace
} // namespace zelk
