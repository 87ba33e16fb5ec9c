// The audio path of a dictation without a recognizer: 20 ms buffers at 16 kHz mono handed by
// the capture thread to AudioCapture (level, format check, chunk), into a stream that keeps
// the newest 64, and taken by a consumer task on another executor. One iteration is one
// second of audio (50 buffers); the time per iteration is the cost of a second of audio
// (the goal: under 1 % of one core, 10 ms).
//
// secondOfAudioThroughPulseAudio runs the same path from a real record stream: a PulseAudio
// server of the benchmark's own with a null source, libpulse's audio thread as the capture
// thread (read callback, copy out of the server's memory, AudioCapture, the stream), and the
// consumer task. Audio comes in real time there, so one iteration waits for one second of it
// and reports the CPU time this process spent meanwhile (all its threads), not the wall time.

#include "Platform/Audio/CaptureSession.h"
#include "Platform/Audio/PulseAudioHardware.h"
#include "Platform/Audio/PulseCaptureSession.h"
#include "Runtime/Runtime.h"
#include "ZELK/Core/AudioCapture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace zelk;

const AudioFormat kFormat{16000, 1, AudioFormat::SampleType::float32, true};
constexpr int kBuffersPerSecond = 50;
constexpr std::size_t kFrames = 320;

// A session whose "capture thread" is the benchmark's own thread.
class DirectSession final : public CaptureSession {
public:
    OnBuffer onBuffer;
    Task<void> start(QString, AudioFormat, OnBuffer callback, OnEnded) override
    {
        onBuffer = std::move(callback);
        co_return;
    }
    void stop() override { onBuffer = nullptr; }
};

class NoHardware final : public AudioHardware {
public:
    std::vector<AudioSourceInfo> sources() const override
    {
        return {{1, QStringLiteral("bench_input"), QStringLiteral("Bench"), 1, false}};
    }
    std::optional<std::uint32_t> defaultSourceID() const override { return 1; }
    std::optional<std::uint32_t> defaultSinkID() const override { return std::nullopt; }
    std::optional<QString> sinkName(std::uint32_t) const override { return std::nullopt; }
    std::optional<std::uint32_t> sinkNamed(const QString&) const override { return std::nullopt; }
    bool isSinkRunning(std::uint32_t) const override { return false; }
    bool sinkHasVolume(std::uint32_t) const override { return false; }
    std::optional<float> sinkVolume(std::uint32_t) const override { return std::nullopt; }
    void setSinkVolume(std::uint32_t, float) override {}
    std::optional<bool> isSinkMuted(std::uint32_t) const override { return std::nullopt; }
    void setSinkMuted(std::uint32_t, bool) override {}
    Task<void> confirmWrites() override { co_return; }
    Task<void> ready() override { co_return; }
    WatchId watchInputs(std::function<void()>) override { return 0; }
    void unwatch(WatchId) override {}
    MicrophoneAuthorization microphoneAuthorization() const override { return MicrophoneAuthorization::authorized; }
    Task<void> requestMicrophoneAccess() override { co_return; }
    void openSoundSettings() override {}
};

void secondOfAudioThroughCapture(benchmark::State& state)
{
    ManualExecutor main;
    ScopedMainActor mainActor(main);
    NoHardware hardware;
    auto owned = std::make_unique<DirectSession>();
    DirectSession* session = owned.get();
    AudioCapture capture(std::move(owned), hardware);

    auto [stream, continuation] = AsyncStream<AudioChunk>::make(BufferingPolicy::newest(64));
    std::atomic<std::int64_t> consumed = 0;
    std::atomic<float> lastLevel = 0;
    auto started = spawn(main, capture.start(
                                   kFormat, std::nullopt,
                                   [c = continuation](AudioChunk chunk) { c.yield(std::move(chunk)); },
                                   [&lastLevel](float level) { lastLevel.store(level, std::memory_order_relaxed); }));
    main.runUntilIdle();
    started.get();

    SerialExecutor consumerExecutor;
    auto consumer = spawn(consumerExecutor, [&stream, &consumed]() -> Task<void> {
        while (auto chunk = co_await stream.next()) {
            benchmark::DoNotOptimize(chunk->buffer.floatChannelData(0));
            consumed.fetch_add(1, std::memory_order_release);
        }
    });

    std::vector<float> speechLike(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i)
        speechLike[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / 16000.0));

    std::int64_t expected = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBuffersPerSecond; ++i) {
            // What the capture thread does with each buffer: copy the samples out of the
            // server's memory, then hand them on.
            session->onBuffer(AudioBuffer(kFormat, speechLike));
        }
        expected += kBuffersPerSecond;
        while (consumed.load(std::memory_order_acquire) < expected)
            std::this_thread::yield();
    }
    continuation.finish();
    consumer.wait();
    capture.stop();
    main.runUntilIdle(); // the capture's own tasks see the stop and end
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Wall time per second of audio, both threads together at most: an upper bound of the CPU.
    state.counters["percent_of_a_core"] = 100.0 * seconds / double(state.iterations());
    state.SetLabel("one iteration = 1 s of audio");
}
BENCHMARK(secondOfAudioThroughCapture)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A PulseAudio server in a folder of its own with one 16 kHz mono null source; ended with the
// object.
class PrivateServer {
public:
    PrivateServer()
    {
        char pattern[] = "/tmp/zelk-bench-pulse-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        m_folder = pattern;
        std::filesystem::create_directories(m_folder + "/state");
        std::ofstream(m_folder + "/client.conf") << "autospawn = no\n";
        std::ofstream(m_folder + "/server.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << m_folder << "/native\n"
            << "load-module module-null-source source_name=bench_input rate=16000 channels=1\n";
        std::vector<std::string> env = {"HOME=" + m_folder, "XDG_RUNTIME_DIR=" + m_folder,
                                        "PULSE_RUNTIME_PATH=" + m_folder, "PULSE_STATE_PATH=" + m_folder + "/state",
                                        "PULSE_CLIENTCONFIG=" + m_folder + "/client.conf",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_folder + "/no-bus"};
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (variable.rfind("PATH=", 0) == 0)
                env.push_back(variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : env)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string script = m_folder + "/server.pa";
        std::vector<std::string> args = {"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                                         "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
                                         "--log-level=error"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
    }
    ~PrivateServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    bool started() const { return m_pid > 0; }
    QByteArray address() const { return QByteArray::fromStdString("unix:" + m_folder + "/native"); }

private:
    std::string m_folder;
    pid_t m_pid = -1;
};

double processSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void secondOfAudioThroughPulseAudio(benchmark::State& state)
{
    PrivateServer server;
    if (!server.started()) {
        state.SkipWithError("pulseaudio cannot be started");
        return;
    }
    ManualExecutor main;
    ScopedMainActor mainActor(main);
    PulseAudioHardware hardware(server.address());
    const auto waitUntil = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    };
    if (!waitUntil([&] { return hardware.defaultSourceID().has_value(); })) {
        state.SkipWithError("the benchmark's audio server did not come up");
        return;
    }
    AudioCapture capture(std::make_unique<PulseCaptureSession>(hardware), hardware);

    auto [stream, continuation] = AsyncStream<AudioChunk>::make(BufferingPolicy::newest(64));
    std::atomic<std::int64_t> frames = 0;
    std::atomic<float> lastLevel = 0;
    auto started = spawn(main, capture.start(
                                   kFormat, std::nullopt,
                                   [c = continuation](AudioChunk chunk) { c.yield(std::move(chunk)); },
                                   [&lastLevel](float level) { lastLevel.store(level, std::memory_order_relaxed); }));
    if (!waitUntil([&] { return started.isFinished(); })) {
        state.SkipWithError("the record stream did not start");
        return;
    }
    started.get();

    SerialExecutor consumerExecutor;
    auto consumer = spawn(consumerExecutor, [&stream, &frames]() -> Task<void> {
        while (auto chunk = co_await stream.next()) {
            benchmark::DoNotOptimize(chunk->buffer.floatChannelData(0));
            frames.fetch_add(chunk->buffer.frameLength(), std::memory_order_release);
        }
    });

    const std::int64_t second = std::int64_t(kFormat.sampleRate);
    std::int64_t target = frames.load() + second;
    double cpu = 0;
    for (auto _ : state) {
        const double before = processSeconds();
        while (frames.load(std::memory_order_acquire) < target) {
            main.runUntilIdle(); // the level updates a dictation would run on the main actor
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double spent = processSeconds() - before;
        cpu += spent;
        state.SetIterationTime(spent);
        target += second;
    }
    capture.stop();
    main.runUntilIdle(); // the capture's own tasks see the stop and end
    continuation.finish();
    consumer.wait();
    state.counters["percent_of_a_core"] = 100.0 * cpu / double(state.iterations());
    state.SetLabel("one iteration = 1 s of audio; time = CPU time of this process");
}
BENCHMARK(secondOfAudioThroughPulseAudio)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

} // namespace
