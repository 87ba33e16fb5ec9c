// The audio path of a dictation without a recognizer: 20 ms buffers at 16 kHz mono handed by
// the capture thread to AudioCapture (level, format check, chunk), into a stream that keeps
// the newest 64, and taken by a consumer task on another executor. One iteration is one
// second of audio (50 buffers); the time per iteration is the cost of a second of audio
// (the goal: under 1 % of one core, 10 ms).

#include "Platform/Audio/CaptureSession.h"
#include "Runtime/Runtime.h"
#include "ZELK/Core/AudioCapture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <numbers>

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
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Wall time per second of audio, both threads together at most: an upper bound of the CPU.
    state.counters["percent_of_a_core"] = 100.0 * seconds / double(state.iterations());
    state.SetLabel("one iteration = 1 s of audio");
}
BENCHMARK(secondOfAudioThroughCapture)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
