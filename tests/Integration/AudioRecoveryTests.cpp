// The audio layers against audio servers of their own that the tests kill, restart with their
// sinks numbered anew, freeze and strip of devices: the volume comes back on the right sink,
// no record stream of ours outlives a stop, a lost microphone ends the capture.

#include "Platform/Audio/PulseAudioHardware.h"
#include "Platform/Audio/PulseCaptureSession.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "ZELK/Core/AudioCapture.h"
#include "ZELK/Core/AudioInputs.h"
#include "ZELK/Core/OutputDucker.h"
#include "ZELK/Core/SystemAudioOutput.h"
#include "ZELK/Core/TranscriptionError.h"

#include "ProcessSignal.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace zelk {
namespace {

using namespace std::chrono_literals;

const QString kSpeakers = QStringLiteral("zelk_speakers");
const QString kOther = QStringLiteral("zelk_other");
const QString kMicrophone = QStringLiteral("zelk_microphone");

// One PulseAudio server in a folder of its own, made with the sinks (and microphone) a test
// asks for, in that order: the first sink made gets index 0.
class AudioServer {
public:
    struct Setup {
        QStringList sinks;
        bool microphone = false;
        QStringList silentSinks; // at 0 %, as the server's device restore gives back a ducked sink
    };

    static Setup setup(QStringList sinks, bool microphone = false, QStringList silentSinks = {})
    {
        Setup made;
        made.sinks = std::move(sinks);
        made.microphone = microphone;
        made.silentSinks = std::move(silentSinks);
        return made;
    }

    AudioServer()
    {
        QDir(m_folder.path()).mkpath(QStringLiteral("state"));
        QFile config(path(QStringLiteral("client.conf")));
        if (config.open(QIODevice::WriteOnly))
            config.write("autospawn = no\n");
    }
    ~AudioServer() { kill(); }

    QByteArray address() const { return "unix:" + path(QStringLiteral("native")).toUtf8(); }

    void start(const Setup& setup)
    {
        QString script = QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                             .arg(path(QStringLiteral("native")));
        for (const QString& sink : setup.sinks)
            script += QStringLiteral("load-module module-null-sink sink_name=%1\n").arg(sink);
        if (setup.microphone)
            script += QStringLiteral("load-module module-null-source source_name=%1\nset-default-source %1\n")
                          .arg(kMicrophone);
        if (!setup.sinks.isEmpty())
            script += QStringLiteral("set-default-sink %1\n").arg(setup.sinks.contains(kSpeakers) ? kSpeakers
                                                                                                 : setup.sinks.first());
        for (const QString& sink : setup.silentSinks)
            script += QStringLiteral("set-sink-volume %1 0\n").arg(sink);
        QFile file(path(QStringLiteral("server.pa")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script.toUtf8());
        file.close();

        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment());
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral("pulseaudio"),
                         {QStringLiteral("-n"), QStringLiteral("-F"), path(QStringLiteral("server.pa")),
                          QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error")});
        ASSERT_TRUE(m_process->waitForStarted(5000)) << "pulseaudio did not start";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pactl({QStringLiteral("info")}, false).contains(QStringLiteral("Server Name")))
                return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the audio server did not come up";
    }

    // Ends the server at once, as a crash does.
    void kill()
    {
        if (!m_process)
            return;
        test::sendSignal(*m_process, SIGCONT);
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }
    void freeze() { test::sendSignal(*m_process, SIGSTOP); }
    void thaw() { test::sendSignal(*m_process, SIGCONT); }

    QString pactl(QStringList arguments, bool mustWork = true) const
    {
        arguments.prepend(QStringLiteral("--server=") + QString::fromUtf8(address()));
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0) {
            if (mustWork)
                ADD_FAILURE() << "pactl " << arguments.join(u' ').toStdString() << ": "
                              << process.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The sink's loudest channel in percent; -1 when there is no such sink.
    int percent(const QString& sink) const
    {
        const QString text = pactl({QStringLiteral("get-sink-volume"), sink}, false).section(u'\n', 0, 0);
        static const QRegularExpression number(QStringLiteral("(\\d+)%"));
        int loudest = -1;
        for (auto it = number.globalMatch(text); it.hasNext();)
            loudest = std::max(loudest, it.next().captured(1).toInt());
        return loudest;
    }

    // The record streams the server has open.
    int recordStreams() const
    {
        return int(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
                       .split(u'\n', Qt::SkipEmptyParts)
                       .size());
    }

    // The module that made the named device.
    QString moduleOf(const QString& name) const
    {
        for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
                                       .split(u'\n', Qt::SkipEmptyParts)) {
            if (line.contains(QStringLiteral("_name=") + name))
                return line.section(u'\t', 0, 0);
        }
        return {};
    }

private:
    QString path(const QString& name) const { return m_folder.filePath(name); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_folder.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder.path());
        env.insert(QStringLiteral("PULSE_STATE_PATH"), path(QStringLiteral("state")));
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), path(QStringLiteral("client.conf")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    QTemporaryDir m_folder{QStringLiteral("/tmp/zelk-pulse-XXXXXX")};
    std::unique_ptr<QProcess> m_process;
};

// The real output, playing as far as the ducker is concerned: whether a null sink has a
// stream is not what these tests are about.
class PlayingOutput final : public AudioOutput {
public:
    explicit PlayingOutput(AudioHardware& hardware)
        : m_system(hardware)
    {
    }
    std::optional<std::uint32_t> currentDevice() const override { return m_system.currentDevice(); }
    bool isPlaying(std::uint32_t) const override { return true; }
    std::vector<std::uint32_t> volumeControls(std::uint32_t device) const override
    {
        return m_system.volumeControls(device);
    }
    std::optional<float> volume(std::uint32_t device) const override { return m_system.volume(device); }
    void setVolume(float level, std::uint32_t device) override { m_system.setVolume(level, device); }
    std::optional<QString> deviceName(std::uint32_t device) const override { return m_system.deviceName(device); }
    std::optional<std::uint32_t> deviceNamed(const QString& name) const override { return m_system.deviceNamed(name); }
    Task<void> confirmWrites() override { return m_system.confirmWrites(); }
    Task<void> ready() override { return m_system.ready(); }

private:
    SystemAudioOutput m_system;
};

class AudioRecoveryTest : public test::RuntimeTest {
protected:
    // Runs the main actor, and moves the test clock with real time, until `condition` holds;
    // false when `limit` passes first.
    bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (executor.runUntil(condition, 10ms))
                return true;
            advance(10ms);
        }
        return condition();
    }

    void connect()
    {
        hardware = std::make_unique<PulseAudioHardware>(server.address());
        ASSERT_TRUE(pollUntil([&] { return !hardware->sources().empty() || hardware->defaultSinkID(); }));
    }

    // The server dies and comes back with `setup`; true once we are connected to it again.
    bool restart(const AudioServer::Setup& setup)
    {
        const int before = hardware->connectionCount();
        server.kill();
        server.start(setup);
        return pollUntil([&] {
            return hardware->connectionCount() > before && hardware->sinkNamed(setup.sinks.last()).has_value();
        });
    }

    bool hasRecord() const { return defaults.object(OutputDucker::Keys::duckedVolume()).has_value(); }

    // Sets the speakers to 60 %; true once our view of the server shows it (not the 100 % a
    // new sink starts at).
    bool atSixtyPercent()
    {
        server.pactl({QStringLiteral("set-sink-volume"), kSpeakers, QStringLiteral("60%")});
        return pollUntil([&] {
            const auto sink = hardware->sinkNamed(kSpeakers);
            const std::optional<float> level = sink ? hardware->sinkVolume(*sink) : std::nullopt;
            return level && std::abs(*level - 0.6f) < 0.01f;
        });
    }

    AudioServer server;
    std::unique_ptr<PulseAudioHardware> hardware;
    InMemoryDefaults defaults;
};

// Speakers at 60 % are ducked; the server dies during the hold or the fade and comes back with
// another sink first (so the speakers have another index) and the speakers at the level it had
// kept. The level goes back to the speakers, and to nothing else.
TEST_F(AudioRecoveryTest, theLevelComesBackOnTheRightSinkAfterTheServerRestarts)
{
    struct Case {
        const char* name;
        bool duringFade;
    };
    const Case cases[] = {{"restart during the hold", false}, {"restart during the fade", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.kill();
        server.start(AudioServer::setup({kSpeakers}));
        connect();
        ASSERT_TRUE(atSixtyPercent());
        auto output = std::make_shared<PlayingOutput>(*hardware);
        OutputDucker ducker(output, defaults);
        ducker.duck();
        ASSERT_TRUE(pollUntil([&] { return server.percent(kSpeakers) == 0; }));

        if (c.duringFade) {
            ducker.restore();
            pollUntil([] { return false; }, 80ms);
        }
        ASSERT_TRUE(restart(AudioServer::setup({kOther, kSpeakers}, false, {kSpeakers})));
        if (!c.duringFade)
            ducker.restore();
        EXPECT_TRUE(pollUntil([&] { return server.percent(kSpeakers) == 60; }))
            << "the speakers are at " << server.percent(kSpeakers) << " %";
        EXPECT_EQ(server.percent(kOther), 100) << "a level went to the sink that took the old index";
        EXPECT_TRUE(pollUntil([&] { return !hasRecord(); })) << "the record outlived the confirmed level";
        hardware.reset();
    }
}

// A ducked sink that is unplugged and comes back (silent, by the server's device restore)
// within the wait gets its level.
TEST_F(AudioRecoveryTest, aDuckedSinkThatComesBackGetsItsLevel)
{
    server.start(AudioServer::setup({kOther, kSpeakers}));
    connect();
    ASSERT_TRUE(atSixtyPercent());
    OutputDucker ducker(std::make_shared<PlayingOutput>(*hardware), defaults);
    ducker.duck();
    ASSERT_TRUE(pollUntil([&] { return server.percent(kSpeakers) == 0; }));

    server.pactl({QStringLiteral("unload-module"), server.moduleOf(kSpeakers)});
    ASSERT_TRUE(pollUntil([&] { return !hardware->sinkNamed(kSpeakers); }));
    ducker.restore();
    pollUntil([] { return false; }, 300ms);
    server.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=") + kSpeakers});
    server.pactl({QStringLiteral("set-sink-volume"), kSpeakers, QStringLiteral("0")});
    EXPECT_TRUE(pollUntil([&] { return server.percent(kSpeakers) == 60; }))
        << "the speakers are at " << server.percent(kSpeakers) << " %";
    EXPECT_TRUE(pollUntil([&] { return !hasRecord(); }));
}

// A launch before the audio server is up: the recovery waits for it, finds the sink by its
// name although another sink has the stored id now, and removes the record only once done.
TEST_F(AudioRecoveryTest, recoveryWaitsForTheServerAndFindsTheSinkByName)
{
    defaults.set(OutputDucker::Keys::duckedDevice(), qint64(1)); // index 0: the other sink, now
    defaults.set(OutputDucker::Keys::duckedVolume(), 0.6);
    defaults.set(OutputDucker::Keys::duckedDeviceName(), kSpeakers);
    hardware = std::make_unique<PulseAudioHardware>(server.address());
    OutputDucker ducker(std::make_shared<PlayingOutput>(*hardware), defaults);
    ducker.recoverFromPreviousRun();
    pollUntil([] { return false; }, 2500ms);
    EXPECT_TRUE(hasRecord()) << "the record was dropped while the server was away";

    server.start(AudioServer::setup({kOther, kSpeakers}, false, {kSpeakers}));
    EXPECT_TRUE(pollUntil([&] { return server.percent(kSpeakers) == 60; }))
        << "the speakers are at " << server.percent(kSpeakers) << " %";
    EXPECT_EQ(server.percent(kOther), 100);
    EXPECT_TRUE(pollUntil([&] { return !hasRecord(); }));
}

// Quitting while the level fades back (the dictation was cancelled first): the owed level is
// written at once, and the record goes only once the server confirmed it.
TEST_F(AudioRecoveryTest, quittingMidFadeKeepsTheRecordUnlessTheServerConfirms)
{
    server.start(AudioServer::setup({kSpeakers}));
    connect();
    struct Case {
        const char* name;
        bool frozen;
    };
    for (const Case& c : {Case{"server answers", false}, Case{"server frozen", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(atSixtyPercent());
        OutputDucker ducker(std::make_shared<PlayingOutput>(*hardware), defaults);
        ducker.duck();
        ASSERT_TRUE(pollUntil([&] { return server.percent(kSpeakers) == 0; }));
        ducker.restore();
        advance(50ms);
        if (c.frozen)
            server.freeze();
        auto quit = spawn(executor, ducker.restoreForQuit());
        EXPECT_TRUE(pollUntil([&] { return quit.isFinished(); }, 2s));
        EXPECT_EQ(hasRecord(), c.frozen);
        if (c.frozen)
            server.thaw();
        EXPECT_TRUE(pollUntil([&] { return server.percent(kSpeakers) == 60; }));
        for (const QString& key : {OutputDucker::Keys::duckedDevice(), OutputDucker::Keys::duckedVolume(),
                                   OutputDucker::Keys::duckedDeviceName()})
            defaults.remove(key);
    }
}

const AudioFormat kEngineFormat{16000, 1, AudioFormat::SampleType::float32, true};

class CaptureRecoveryTest : public AudioRecoveryTest {
protected:
    void SetUp() override
    {
        server.start(AudioServer::setup({kSpeakers}, true));
        connect();
        capture = std::make_unique<AudioCapture>(std::make_unique<PulseCaptureSession>(*hardware), *hardware);
    }
    void TearDown() override
    {
        capture.reset();
        hardware.reset();
    }

    TaskHandle<void> start()
    {
        return spawn(executor, capture->start(
                                   kEngineFormat, std::nullopt, [this](AudioChunk) { ++buffers; },
                                   [this](float) { ++levels; },
                                   [this](std::exception_ptr error) {
                                       try {
                                           std::rethrow_exception(error);
                                       } catch (const TranscriptionError& e) {
                                           failures.push_back(e.kind());
                                       } catch (...) {
                                           ADD_FAILURE() << "the capture failed with another error";
                                       }
                                   }));
    }

    std::unique_ptr<AudioCapture> capture;
    std::atomic<int> buffers = 0;
    std::atomic<int> levels = 0;
    std::vector<TranscriptionError::Case> failures;
};

// Stops at every moment of a start, also while the server still creates the stream: after
// each stop no buffer arrives and the server lists no record stream of ours.
TEST_F(CaptureRecoveryTest, noRecordStreamOutlivesAStopWhateverItsMoment)
{
    struct Case {
        const char* name;
        std::function<void()> beforeStop;
    };
    const Case cases[] = {
        {"stop right after the call", [] {}},
        {"stop while the server creates the stream",
         [this] {
             server.freeze();
             pollUntil([] { return false; }, 100ms);
         }},
        {"stop once running", [this] { pollUntil([this] { return buffers > 2; }); }},
    };
    for (int round = 0; round < 5; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto started = start();
            c.beforeStop();
            capture->stop();
            server.thaw();
            const int afterStop = buffers + levels;
            pollUntil([&] { return started.isFinished(); });
            pollUntil([] { return false; }, 100ms);
            EXPECT_EQ(buffers + levels, afterStop) << "a callback ran after stop() returned";
            EXPECT_TRUE(pollUntil([&] { return server.recordStreams() == 0; }, 5s))
                << server.recordStreams() << " record streams left open";
        }
    }
}

// A start that the frozen server does not answer within the limit fails as a missing
// microphone; the stream it asked for is closed once the server answers.
TEST_F(CaptureRecoveryTest, aStartPastItsLimitLeavesNoRecordStream)
{
    server.freeze();
    auto started = start();
    drain();
    advance(AudioCapture::kStartLimit);
    ASSERT_TRUE(started.isFinished());
    EXPECT_THROW(started.get(), TranscriptionError);
    server.thaw();
    pollUntil([] { return false; }, 300ms);
    EXPECT_TRUE(pollUntil([&] { return server.recordStreams() == 0; }, 5s)) << "the abandoned stream stayed open";
    EXPECT_EQ(buffers, 0);
}

// The microphone unplugged, or the server lost, mid-capture: the capture ends as a missing
// microphone does, and is not moved to the speakers' monitor.
TEST_F(CaptureRecoveryTest, aLostMicrophoneEndsTheCapture)
{
    struct Case {
        const char* name;
        std::function<void()> lose;
    };
    const Case cases[] = {
        {"microphone unplugged",
         [this] {
             server.pactl({QStringLiteral("unload-module"), server.moduleOf(kMicrophone)});
         }},
        {"server crashed", [this] { server.kill(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.reset();
        hardware.reset();
        server.kill();
        server.start(AudioServer::setup({kSpeakers}, true));
        connect();
        capture = std::make_unique<AudioCapture>(std::make_unique<PulseCaptureSession>(*hardware), *hardware);
        failures.clear();
        buffers = 0;
        auto started = start();
        ASSERT_TRUE(pollUntil([&] { return started.isFinished() && buffers > 0; }));
        c.lose();
        EXPECT_TRUE(pollUntil([&] { return !failures.empty(); }, 5s)) << "the capture went on silently";
        EXPECT_EQ(failures, std::vector<TranscriptionError::Case>{TranscriptionError::Case::noMicrophone});
        EXPECT_FALSE(capture->isRunning());
        if (c.name == std::string_view("microphone unplugged")) {
            EXPECT_EQ(server.recordStreams(), 0) << "the stream was moved to another source";
        }
    }
}

// A server with no microphone names the speakers' monitor as its default source: that is no
// input, and a dictation does not record the speakers.
TEST_F(AudioRecoveryTest, aServerWithOnlyASinkHasNoMicrophone)
{
    server.start(AudioServer::setup({kSpeakers}));
    connect();
    ASSERT_TRUE(pollUntil([&] { return hardware->defaultSourceID().has_value(); }));
    EXPECT_EQ(AudioInputs::systemDefaultID(*hardware), std::nullopt);
    EXPECT_TRUE(AudioInputs::available(*hardware).isEmpty());
    AudioCapture capture(std::make_unique<PulseCaptureSession>(*hardware), *hardware);
    auto started = spawn(executor, capture.start(kEngineFormat, std::nullopt, [](AudioChunk) {}, [](float) {}));
    drain();
    ASSERT_TRUE(started.isFinished());
    try {
        started.get();
        ADD_FAILURE() << "the capture started";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Case::noMicrophone);
    }
    EXPECT_EQ(server.recordStreams(), 0);
}

} // namespace
} // namespace zelk
