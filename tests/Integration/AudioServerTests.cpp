// The audio layers against the PulseAudio fixture: its default sink "zelk_test_sink" (what the
// user listens to), its voice sink "zelk_test_voice" and the microphone "zelk_test_mic" that
// hears the voice sink.

#include "Platform/Audio/PulseAudioHardware.h"
#include "Platform/Audio/PulseCaptureSession.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "Platform/Sound/PulseSystemSound.h"
#include "ZELK/Core/AudioCapture.h"
#include "ZELK/Core/AudioInputs.h"
#include "ZELK/Core/OutputDucker.h"
#include "ZELK/Core/SystemAudioOutput.h"

#include "RuntimeFixture.h"
#include "TestServices.h"
#include "TextPrinters.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// 48000 / 1000 makes 48 samples per period of the tone, so the 2400-sample chunks TonePlayer
// writes hold exactly 50 periods. The amplitude has to stay above the 0.45 that the capture test
// asks of toneAmplitude().
constexpr unsigned kPlayRate = 48000;
constexpr double kToneHz = 1000.0;
constexpr float kToneAmplitude = 0.5f;

// The deleter has no null check because unique_ptr does not call it for an empty pointer, which is
// what a failed open leaves.
struct SimpleCloser {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleCloser>;

// Opens a blocking mono float stream on the fixture's server. A failure is reported with EXPECT
// and returns null, so a caller must look at the pointer before it reads or writes.
SimplePtr openSimple(pa_stream_direction_t direction, const char* device, unsigned rate)
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    // A tenth of a second in bytes: 48000 / 10 * 4 = 19200. Only record streams use it; it makes
    // the server deliver in small pieces instead of the large ones it may choose by default.
    const std::uint32_t fragment = rate / 10 * sizeof(float);
    // An attribute of -1 leaves the choice to the server, so only the fragment size is fixed here.
    const pa_buffer_attr attributes{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), fragment};
    int error = 0;
    const QByteArray server = test::serviceAddress(QStringLiteral("pulse"));
    SimplePtr stream(pa_simple_new(server.constData(), "zelk-tests", direction, device, "audio layer test", &spec,
                                   nullptr, direction == PA_STREAM_RECORD ? &attributes : nullptr, &error));
    EXPECT_TRUE(stream) << "cannot open a stream on " << device << ": " << pa_strerror(error);
    return stream;
}

// The amplitude of the kToneHz component (Goertzel), so that other sounds do not count.
double toneAmplitude(const float* samples, std::size_t count, std::size_t stride, double rate)
{
    // The filter needs this one coefficient for the frequency it is tuned to; `rate` must be the
    // rate of the samples passed in, or another pitch is measured.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * kToneHz / rate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double current = samples[i * stride] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude at the tuned frequency, taken from the last two filter states alone.
    // Rounding can bring it slightly below zero for near silence, hence the max() before the root.
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of amplitude A over N samples has magnitude A * N / 2, which the factor 2 / N undoes:
    // 0.5 over 1600 samples gives 400, and 2 * 400 / 1600 = 0.5. With a count of zero the result
    // is NaN, which fails the callers' "greater than" tests.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(count);
}

// Plays a tone into `sink` on a thread of its own until stopped (or ten seconds of tone).
class TonePlayer {
public:
    explicit TonePlayer(const char* sink)
        : m_stream(openSimple(PA_STREAM_PLAYBACK, sink, kPlayRate))
    {
        // Without a stream no thread is started; openSimple() has already recorded the failure,
        // and the destructor copes with a thread that never ran.
        if (!m_stream)
            return;
        m_thread = std::thread([this] {
            // 48000 / 20 = 2400 samples are 50 ms, so the 200 rounds below make up the ten
            // seconds.
            std::vector<float> chunk(kPlayRate / 20);
            // Counts on across chunks, so the phase continues from one chunk to the next and the
            // tone has no clicks at their borders.
            long frame = 0;
            for (int i = 0; i < 200 && !m_stop; ++i) {
                for (float& sample : chunk)
                    sample = kToneAmplitude * float(std::sin(2.0 * std::numbers::pi * kToneHz * double(frame++) / kPlayRate));
                int error = 0;
                // Blocks while the server's buffer is full, which paces the loop to about real
                // time. The stop flag is seen only between two writes.
                if (pa_simple_write(m_stream.get(), chunk.data(), chunk.size() * sizeof(float), &error) < 0)
                    return;
            }
        });
    }
    ~TonePlayer()
    {
        // The flag comes first, then the join, and only then is the stream freed as a member: the
        // thread uses it until it ends.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    SimplePtr m_stream;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// Runs the command line tool as a client separate from the connection under test, so its answers
// show the server's state and not our view of it. No server is named here, so the environment must
// lead pactl to the same one as test::serviceAddress(). Failures are recorded without ending the
// test, and the text returned may then be empty.
QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000))
        ADD_FAILURE() << "pactl " << arguments.join(u' ').toStdString() << " did not finish";
    if (process.exitCode() != 0)
        ADD_FAILURE() << "pactl " << arguments.join(u' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The percentages of each channel of the sink's volume, as the server reports them.
QList<int> sinkPercents(const char* sink)
{
    QList<int> percents;
    const QString text = pactl({QStringLiteral("get-sink-volume"), QString::fromLatin1(sink)});
    // The channel values stand on the first line, in channel order. If pactl gave nothing the list
    // stays empty, and value(0) in the callers reads as 0.
    const QString firstLine = text.section(u'\n', 0, 0);
    static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
    for (auto it = percent.globalMatch(firstLine); it.hasNext();)
        percents << it.next().captured(1).toInt();
    return percents;
}

// Gives each test a fresh connection to the shared fixture server. Because the server outlives a
// test, whatever a test changes there, such as a volume or a loaded module, has to be put back.
class AudioServerTest : public test::RuntimeTest {
protected:
    void SetUp() override
    {
        const QByteArray server = test::serviceAddress(QStringLiteral("pulse"));
        ASSERT_FALSE(server.isEmpty()) << "the pulse fixture published no server";
        hardware = std::make_unique<PulseAudioHardware>(server);
        await(hardware->ready());
        // Waited for besides ready(), because sink() dereferences the default sink without a
        // check.
        ASSERT_TRUE(pollUntil([&] { return hardware->defaultSinkID().has_value(); }));
    }

    void TearDown() override { hardware.reset(); }

    // Runs the main actor until `condition` holds; false when ten seconds pass first.
    bool pollUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 10s)
    {
        // Real time is the limit, and the test clock is not advanced here, unlike in the recovery
        // tests' helper of the same name. The condition runs many times, so it must bear
        // repetition; one that is never true simply runs the main actor for the whole limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (executor.runUntil(condition, 10ms))
                return true;
        }
        // A last look, for a condition that came true just as the time ran out.
        return condition();
    }

    // Runs a task to its end from ordinary test code. get() hands on the result or throws the
    // task's own error; a task that does not finish in time throws here, which fails the test
    // instead of hanging it.
    template <typename T>
    T await(Task<T> task)
    {
        auto handle = spawn(executor, std::move(task));
        if (!pollUntil([&] { return handle.isFinished(); }))
            throw std::runtime_error("the audio server did not answer");
        return handle.get();
    }

    // Asks anew at each call rather than keeping an index. It requires a known default sink, which
    // SetUp() waits for.
    std::uint32_t sink() const { return *hardware->defaultSinkID(); }

    std::unique_ptr<PulseAudioHardware> hardware;
};

TEST_F(AudioServerTest, inputsLeaveMonitorsOutAndTheMicrophoneIsTheDefault)
{
    const QList<AudioInput> inputs = AudioInputs::available(*hardware);
    QStringList uids;
    for (const AudioInput& input : inputs)
        uids << input.uid;
    EXPECT_TRUE(uids.contains(QStringLiteral("zelk_test_mic"))) << uids.join(u' ').toStdString();
    for (const QString& uid : uids)
        EXPECT_FALSE(uid.endsWith(QStringLiteral(".monitor"))) << uid.toStdString();
    // Proves that the raw source list does hold a monitor; otherwise the loop above would pass
    // with nothing to filter.
    bool monitorSeen = false;
    for (const AudioSourceInfo& source : hardware->sources())
        monitorSeen |= source.name == QStringLiteral("zelk_test_voice.monitor") && source.isMonitor;
    EXPECT_TRUE(monitorSeen) << "the view has no monitor to leave out";
    EXPECT_EQ(AudioInputs::systemDefaultUID(*hardware), QStringLiteral("zelk_test_mic"));
    EXPECT_EQ(hardware->microphoneAuthorization(), MicrophoneAuthorization::authorized);
}

TEST_F(AudioServerTest, theWatcherHearsASourceComeAndGo)
{
    AudioDeviceWatcher watcher(*hardware);
    int changes = 0;
    watcher.start([&] { ++changes; });
    // Looks the source up by name in the filtered input list, so the waits below require both a
    // notification and a list that already agrees with it.
    const auto listed = [&] {
        for (const AudioInput& input : AudioInputs::available(*hardware)) {
            if (input.uid == QStringLiteral("zelk_test_extra"))
                return true;
        }
        return false;
    };
    // The new source takes its sound from a sink's monitor but is a source in its own right, so it
    // counts as an input. pactl prints the new module's index, which is needed to unload it.
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                  QStringLiteral("master=zelk_test_sink.monitor"),
                                  QStringLiteral("source_name=zelk_test_extra"), QStringLiteral("channels=1")})
                               .trimmed();
    ASSERT_FALSE(module.isEmpty());
    EXPECT_TRUE(pollUntil([&] { return changes > 0 && listed(); })) << "loading a source was not noticed";
    // Without this reset, the notifications from loading would satisfy the second wait's first
    // half.
    changes = 0;
    pactl({QStringLiteral("unload-module"), module});
    EXPECT_TRUE(pollUntil([&] { return changes > 0 && !listed(); })) << "unloading a source was not noticed";
    watcher.stop();
}

TEST_F(AudioServerTest, sinkVolumeIsReadAndWrittenKeepingTheChannelBalance)
{
    SystemAudioOutput output(*hardware);
    // Sets a 2:1 balance from outside. The level read back is that of the loudest channel, 0.8,
    // and it has to arrive from the server, hence the poll.
    pactl({QStringLiteral("set-sink-volume"), QString::fromLatin1(test::kTestSink), QStringLiteral("80%"),
           QStringLiteral("40%")});
    ASSERT_TRUE(pollUntil([&] {
        const auto level = output.volume(sink());
        return level && std::abs(*level - 0.8f) < 0.01f;
    }));
    EXPECT_EQ(output.volumeControls(sink()), std::vector<std::uint32_t>{0});

    struct Step {
        float level;
        QList<int> percents;
    };
    // Silence loses the balance on the server; the level given back brings it back.
    const Step steps[] = {{0.0f, {0, 0}}, {0.6f, {60, 30}}, {1.5f, {150, 75}}, {1.0f, {100, 50}}};
    // The order matters: after 0.0 the server holds 0 and 0, so the 60 and 30 of the next step can
    // come only from a balance remembered on our side. Each later step scales both channels alike:
    // 1.5 gives 150 and 75.
    for (const Step& step : steps) {
        output.setVolume(step.level, sink());
        // Read before the main actor runs again, so the new level must be visible without waiting
        // for the server.
        EXPECT_NEAR(*output.volume(sink()), step.level, 0.001f) << "the view lags behind the write";
        // pactl asks over another connection, so the write must have been confirmed before its
        // answer can be compared.
        await(output.confirmWrites());
        EXPECT_EQ(sinkPercents(test::kTestSink), step.percents) << "level " << step.level;
    }
    // A single value sets both channels, which also removes the imbalance for the tests that
    // follow.
    pactl({QStringLiteral("set-sink-volume"), QString::fromLatin1(test::kTestSink), QStringLiteral("100%")});
}

TEST_F(AudioServerTest, theDefaultSinkPlaysWhileAToneIsPlayedIntoIt)
{
    SystemAudioOutput output(*hardware);
    // Sound left from an earlier test could still be ending; without an idle start the next check
    // would prove nothing.
    ASSERT_TRUE(pollUntil([&] { return !output.isPlaying(sink()); }));
    {
        TonePlayer player(test::kTestSink);
        EXPECT_TRUE(pollUntil([&] { return output.isPlaying(sink()); }));
    }
    EXPECT_TRUE(pollUntil([&] { return !output.isPlaying(sink()); }));
}

// Our own start and stop sounds are not "other audio": a dictation begun while one still
// plays must neither count the speakers as playing nor duck them. Another connection (another
// program) hears the sound as playing, which shows that it really is on the speakers.
TEST_F(AudioServerTest, ourOwnSoundsDoNotCountAsAudioPlaying)
{
    // This connection did not start the sound, so it sees it as any other program's audio.
    PulseAudioHardware otherProgram(test::serviceAddress(QStringLiteral("pulse")));
    await(otherProgram.ready());
    SystemAudioOutput output(*hardware);
    InMemoryDefaults defaults;
    OutputDucker ducker(std::make_shared<SystemAudioOutput>(*hardware), defaults);
    ASSERT_TRUE(pollUntil([&] { return !output.isPlaying(sink()); }));
    const std::optional<float> before = output.volume(sink());
    ASSERT_TRUE(before);
    PulseSystemSound sound(*hardware);
    ASSERT_TRUE(sound.play(QStringLiteral("Pop")));
    // Makes sure the sound is running on the speakers before the negative checks; otherwise they
    // could pass merely because nothing had started yet.
    ASSERT_TRUE(pollUntil([&] {
        const std::optional<std::uint32_t> heard = otherProgram.defaultSinkID();
        return heard && otherProgram.isSinkRunning(*heard);
    }));
    EXPECT_FALSE(output.isPlaying(sink()));
    ducker.duck();
    await(output.confirmWrites());
    EXPECT_EQ(sinkPercents(test::kTestSink).value(0), qRound(*before * 100)) << "our own sound was ducked";
    ducker.restore();
    EXPECT_TRUE(pollUntil([&] { return sinkPercents(test::kTestSink).value(0) == qRound(*before * 100); }));
    // Someone else's stream still counts, also while our sound plays.
    TonePlayer player(test::kTestSink);
    ASSERT_TRUE(sound.play(QStringLiteral("Tink")));
    EXPECT_TRUE(pollUntil([&] { return output.isPlaying(sink()); }));
}

TEST_F(AudioServerTest, captureRecordsAToneFromTheVoiceSinkInTheEngineFormatWithItsLevel)
{
    const AudioFormat engineFormat{16000, 1, AudioFormat::SampleType::float32, true};
    AudioCapture capture(std::make_unique<PulseCaptureSession>(*hardware), *hardware);
    // Guards the list and the pending level, which the capture's callbacks write and the test body
    // reads.
    std::mutex mutex;
    std::vector<std::pair<AudioChunk, float>> heard;
    // Pairs each chunk with the level reported just before it. Taking a chunk clears the value, so
    // a chunk without a level of its own is stored with -1 and fails the check for at least 0
    // below.
    std::optional<float> pendingLevel;
    await(capture.start(
        engineFormat, std::nullopt,
        [&](AudioChunk chunk) {
            std::lock_guard lock(mutex);
            heard.emplace_back(std::move(chunk), pendingLevel.value_or(-1.0f));
            pendingLevel.reset();
        },
        [&](float level) {
            std::lock_guard lock(mutex);
            pendingLevel = level;
        }));
    ASSERT_TRUE(capture.isRunning());

    SystemAudioOutput output(*hardware);
    EXPECT_FALSE(output.isPlaying(sink())) << "recording the microphone made the default sink play";

    // The threshold lies just under the played amplitude of 0.5. A buffer the tone fills only in
    // part measures lower and is passed over, so a later full one has to match.
    const auto toneHeard = [&] {
        std::lock_guard lock(mutex);
        for (const auto& [chunk, level] : heard) {
            const AudioBuffer& buffer = chunk.buffer;
            if (toneAmplitude(buffer.floatChannelData(0), buffer.frameLength(), 1, 16000) > 0.45)
                return true;
        }
        return false;
    };
    {
        TonePlayer player(test::kTestVoiceSink);
        EXPECT_TRUE(pollUntil(toneHeard)) << "the tone played into the voice sink was not captured";
    }
    // The callbacks refer to locals declared after `capture`, which are destroyed before it, so
    // the capture has to be stopped before the test ends.
    capture.stop();
    std::size_t count = 0;
    {
        // Held only for this block: a callback arriving late must be able to take the lock during
        // the wait below, so that it is counted.
        std::lock_guard lock(mutex);
        count = heard.size();
        ASSERT_FALSE(heard.empty());
        for (const auto& [chunk, level] : heard) {
            EXPECT_EQ(chunk.buffer.format(), engineFormat) << chunk.buffer.format().description().toStdString();
            EXPECT_GE(level, 0.0f) << "a chunk came without its level first";
            // The level of each buffer, computed here independently of the capture.
            const AudioBuffer& buffer = chunk.buffer;
            double squares = 0;
            for (std::uint32_t i = 0; i < buffer.frameLength(); ++i)
                squares += double(buffer.floatChannelData(0)[i]) * buffer.floatChannelData(0)[i];
            const double rms = std::sqrt(squares / buffer.frameLength());
            // Maps -50 dB to 0 and 0 dB to 1. A full buffer of the tone has an RMS of 0.5 /
            // sqrt(2), about 0.354 or -9 dB, giving (50 - 9) / 50 = 0.82, above the 0.7 asked for
            // below. The floor of 1e-7 keeps the logarithm finite for digital silence.
            const double expected = std::clamp((20.0 * std::log10(std::max(rms, 1e-7)) + 50.0) / 50.0, 0.0, 1.0);
            EXPECT_NEAR(level, expected, 1e-3);
            if (toneAmplitude(buffer.floatChannelData(0), buffer.frameLength(), 1, 16000) > 0.45) {
                EXPECT_GT(level, 0.7f) << "the tone's buffer reads quiet";
            }
        }
    }
    pollUntil([] { return false; }, 1s);
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard.size(), count) << "buffers arrived after stop()";
}

// A capture started the moment a view of the server is made, before it has learnt the server's
// devices (as a press just after launch, or just after the server came back, does): it waits
// for them and records through the microphone, instead of finding none.
TEST_F(AudioServerTest, aCaptureStartedBeforeTheDevicesAreKnownWaitsForThem)
{
    // ready() is deliberately not awaited on this view, since start() itself has to do the
    // waiting.
    PulseAudioHardware fresh(test::serviceAddress(QStringLiteral("pulse")));
    AudioCapture capture(std::make_unique<PulseCaptureSession>(fresh), fresh);
    // If the sources are already listed, the situation under test did not arise, so the test is
    // skipped rather than passed.
    if (!fresh.sources().empty())
        GTEST_SKIP() << "the view knew the devices before the capture could start";
    std::atomic<int> buffers = 0;
    const AudioFormat engineFormat{16000, 1, AudioFormat::SampleType::float32, true};
    EXPECT_NO_THROW(await(capture.start(engineFormat, std::nullopt, [&](AudioChunk) { ++buffers; }, [](float) {})));
    EXPECT_TRUE(capture.isRunning());
    EXPECT_TRUE(pollUntil([&] { return buffers > 0; })) << "the microphone delivered nothing";
    capture.stop();
    // The stopped recording's watch for silence ends.
    drain();
}

TEST_F(AudioServerTest, systemSoundsAreHeardOnTheDefaultSink)
{
    // Recording the sink's monitor hears what the speakers would play. It is opened before any
    // sound starts, so a short sound cannot be over before the recording begins.
    SimplePtr recorder = openSimple(PA_STREAM_RECORD, "zelk_test_sink.monitor", kPlayRate);
    ASSERT_TRUE(recorder);
    PulseSystemSound sound(*hardware);
    // A name it has no sound for must be refused with false, not accepted silently.
    EXPECT_FALSE(sound.play(QStringLiteral("Basso")));
    for (const char* name : {"Tink", "Pop"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sound.play(QString::fromLatin1(name)));
        float loudest = 0.0f;
        // 4800 samples, a tenth of a second; the 30 reads below make the three seconds. Each read
        // blocks until the chunk is full.
        std::vector<float> chunk(kPlayRate / 10);
        // Bounded by the amount of audio read: three seconds at most.
        for (int i = 0; i < 30 && loudest < 0.1f; ++i) {
            int error = 0;
            ASSERT_GE(pa_simple_read(recorder.get(), chunk.data(), chunk.size() * sizeof(float), &error), 0)
                << pa_strerror(error);
            for (const float sample : chunk)
                loudest = std::max(loudest, std::abs(sample));
        }
        EXPECT_GE(loudest, 0.1f) << "the sound was not heard on the default sink";
    }
}

TEST_F(AudioServerTest, aLostConnectionIsMadeAgain)
{
    // The baseline for the count of 2 expected after the connection is cut.
    ASSERT_EQ(hardware->connectionCount(), 1);
    // Our connection among the server's clients: named ZELK, from this process.
    const QString clients = pactl({QStringLiteral("list"), QStringLiteral("clients")});
    QString ours;
    QString current;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    bool named = false;
    // Walks the listing block by block: a header line starts a client and clears the flag, and a
    // process id counts only after the right name in the same block. This relies on pactl listing
    // the name before the id. The id is what tells our connection from that of another process
    // using the same name.
    for (const QString& line : clients.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("Client #"))) {
            // Drops the eight characters of "Client #", so "Client #42" leaves "42", the index
            // kill-client takes.
            current = trimmed.mid(8);
            named = false;
        } else if (trimmed == QStringLiteral("application.name = \"ZELK\"")) {
            named = true;
        } else if (named && trimmed == QStringLiteral("application.process.id = \"%1\"").arg(pid)) {
            ours = current;
        }
    }
    ASSERT_FALSE(ours.isEmpty()) << clients.toStdString();

    // pactl cannot end another client; the server's command line interface can.
    QTemporaryDir folder(QStringLiteral("/tmp/zelk-cli-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("cli"));
    // Opens the server's command line on a socket in the temporary folder. The module's index is
    // kept so that the test can remove it from the shared server at the end.
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-cli-protocol-unix"),
                                  QStringLiteral("socket=") + socket})
                               .trimmed();
    ASSERT_FALSE(module.isEmpty());
    QLocalSocket cli;
    cli.connectToServer(socket);
    ASSERT_TRUE(cli.waitForConnected(5000)) << cli.errorString().toStdString();
    cli.write(QStringLiteral("kill-client %1\n").arg(ours).toUtf8());
    ASSERT_TRUE(cli.waitForBytesWritten(5000));
    // Both halves are needed: exactly one further connection, and a default sink known to the
    // view, without which the connection would be of no use to the audio layers.
    EXPECT_TRUE(pollUntil([&] { return hardware->connectionCount() == 2 && hardware->defaultSinkID().has_value(); }))
        << "the connection was not made again";
    cli.disconnectFromServer();
    pactl({QStringLiteral("unload-module"), module});
}

} // namespace
} // namespace zelk
