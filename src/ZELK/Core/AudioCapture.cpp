#include "AudioCapture.h"

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/Race.h"
#include "Runtime/Sleep.h"
#include "ZELK/Core/AudioInputs.h"
#include "ZELK/Core/TranscriptionError.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

namespace zelk {

// What one start hands to the capture thread; made anew for every start, so the format
// warning is given at most once per dictation.
struct AudioCapture::Delivery {
    AudioFormat outputFormat;
    OnBuffer onBuffer;
    OnLevel onLevel;
    bool warnedAboutFormat = false; // capture thread only
    std::atomic<bool> delivered = false; // anything at all came from the source
    // Held while the callbacks run and by stop(), so that none runs once stop() returns,
    // whatever the session still hands over.
    std::mutex mutex;
    bool active = true;

    Delivery(AudioFormat format, OnBuffer buffer, OnLevel level)
        : outputFormat(format)
        , onBuffer(std::move(buffer))
        , onLevel(std::move(level))
    {
    }

    void close()
    {
        std::lock_guard lock(mutex);
        active = false;
    }

    void handle(const AudioBuffer& buffer)
    {
        std::lock_guard lock(mutex);
        if (!active)
            return;
        delivered.store(true, std::memory_order_relaxed);
        if (buffer.frameLength() == 0)
            return;
        if (buffer.format() == outputFormat) {
            onLevel(rms(buffer));
            onBuffer(AudioChunk(buffer));
            return;
        }
        if (!warnedAboutFormat) {
            warnedAboutFormat = true;
            Log::audio().error("microphone delivered %fHz where %fHz was asked for", buffer.format().sampleRate,
                               outputFormat.sampleRate);
        }
    }
};

AudioCapture::AudioCapture()
    : AudioCapture(CaptureSession::make(), AudioHardware::shared())
{
}

AudioCapture::AudioCapture(std::unique_ptr<CaptureSession> session, AudioHardware& hardware)
    : m_session(std::move(session))
    , m_hardware(hardware)
{
}

AudioCapture::~AudioCapture() = default;

std::optional<AudioSourceInfo> AudioCapture::systemDefault() const
{
    // A server without a microphone names a monitor (what the speakers play) as its default:
    // AudioInputs never names one, so there is then nothing to record through.
    const auto id = AudioInputs::systemDefaultID(m_hardware);
    if (!id)
        return std::nullopt;
    for (const AudioSourceInfo& source : m_hardware.sources()) {
        if (source.id == *id && !source.isMonitor)
            return source;
    }
    return std::nullopt;
}

std::optional<AudioSourceInfo> AudioCapture::device(std::optional<std::uint32_t> id) const
{
    if (!id)
        return systemDefault();
    const auto uid = AudioInputs::uid(*id, m_hardware);
    if (!uid)
        return systemDefault();
    for (const AudioSourceInfo& source : m_hardware.sources()) {
        if (source.name == *uid && !source.isMonitor && source.channelCount > 0)
            return source;
    }
    Log::audio().error("microphone %{public}s is gone - using the system one", *uid);
    return systemDefault();
}

Task<void> AudioCapture::start(AudioFormat outputFormat, std::optional<std::uint32_t> deviceID, OnBuffer onBuffer,
                               OnLevel onLevel, OnFailure onFailure)
{
    // The generation is taken now, not when the task begins: a stop() in between wins.
    return startRecording(m_generation, outputFormat, deviceID, std::move(onBuffer), std::move(onLevel),
                          std::move(onFailure));
}

Task<void> AudioCapture::startRecording(std::uint64_t generation, AudioFormat outputFormat,
                                        std::optional<std::uint32_t> deviceID, OnBuffer onBuffer, OnLevel onLevel,
                                        OnFailure onFailure)
{
    if (generation != m_generation || m_isRunning)
        co_return;
    // The audio server's devices are known a moment after it is reached (at launch, or once
    // it is back): a start in that moment waits for them, within the time a start may take.
    Clock& clock = Clock::current();
    const Clock::Instant startedAt = clock.now();
    try {
        co_await withTimeout(kStartLimit, m_hardware.ready(), clock);
    } catch (const TimeoutError&) {
        // Still unknown: nothing to record through, below.
    }
    if (generation != m_generation || m_isRunning)
        co_return;
    const Duration startLimit = std::max(Duration::zero(), kStartLimit - (clock.now() - startedAt));
    const std::optional<AudioSourceInfo> source = device(deviceID);
    if (!source) {
        Log::audio().error("no microphone to record through");
        throw TranscriptionError::noMicrophone();
    }

    auto delivery = std::make_shared<Delivery>(outputFormat, std::move(onBuffer), std::move(onLevel));
    m_delivery = delivery;
    m_onFailure = std::move(onFailure);
    m_isRunning = true;
    bool timedOut = false;
    try {
        Executor& main = MainActor::executor();
        CaptureSession::OnEnded onEnded = [this, &main, alive = std::weak_ptr<int>(m_alive),
                                           generation](const QString& reason) {
            main.enqueue([this, alive, generation, reason] {
                if (!alive.expired())
                    lost(generation, reason);
            });
        };
        Task<void> starting = m_session->start(
            source->name, outputFormat, [delivery](const AudioBuffer& buffer) { delivery->handle(buffer); },
            std::move(onEnded));
        co_await withTimeout(startLimit, std::move(starting), clock);
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (const CancellationError&) {
        if (generation != m_generation)
            co_return; // stopped while starting
        delivery->close();
        m_session->stop();
        m_isRunning = false;
        throw;
    } catch (const CaptureError& error) {
        if (generation != m_generation)
            co_return;
        delivery->close();
        m_isRunning = false;
        Log::audio().error("could not open the microphone: %{public}s", error.localizedDescription());
        throw;
    }
    if (generation != m_generation)
        co_return;
    if (timedOut) {
        // A server that does not answer leaves us without a microphone, like a missing one.
        ++m_generation;
        delivery->close();
        m_session->stop();
        m_isRunning = false;
        Log::audio().error("no microphone to record through");
        throw TranscriptionError::noMicrophone();
    }
    const QString name = source->description.isEmpty() ? source->name : source->description;
    Log::audio().info("capture started - %{public}s → engine %fHz", name, outputFormat.sampleRate);

    // A source that delivers nothing at all is as good as missing.
    m_watchdog = spawn(MainActor::executor(), [this, alive = std::weak_ptr<int>(m_alive), generation,
                                               delivery]() -> Task<void> {
        co_await sleepFor(kSilenceLimit);
        if (isCancelled() || alive.expired() || delivery->delivered.load(std::memory_order_relaxed))
            co_return;
        lost(generation, QStringLiteral("no audio for 3 seconds"));
    });
}

void AudioCapture::lost(std::uint64_t generation, const QString& why)
{
    if (generation != m_generation || !m_isRunning)
        return;
    Log::audio().error("the microphone stopped delivering audio (%{public}s) - ending the capture", why);
    OnFailure onFailure = std::move(m_onFailure);
    stop();
    if (onFailure)
        onFailure(std::make_exception_ptr(TranscriptionError::noMicrophone()));
}

void AudioCapture::stop()
{
    // Also when not running yet: a start whose task has not begun must not record.
    ++m_generation;
    if (m_watchdog.isValid())
        m_watchdog.cancel();
    m_watchdog = {};
    m_onFailure = nullptr;
    if (const auto delivery = std::exchange(m_delivery, nullptr))
        delivery->close();
    if (!m_isRunning)
        return;
    m_session->stop();
    m_isRunning = false;
    Log::audio().info("capture stopped");
}

float AudioCapture::rms(const AudioBuffer& buffer)
{
    const float* samples = buffer.floatChannelData(0);
    const std::uint32_t count = buffer.frameLength();
    if (!samples || count == 0)
        return 0;
    const std::size_t stride = buffer.channelStride();
    float sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float sample = samples[i * stride];
        sum += sample * sample;
    }
    const float value = std::sqrt(sum / float(count));
    // A NaN or infinite sample would hold the meter at full height.
    if (!std::isfinite(value))
        return 0;
    const float decibels = 20.0f * std::log10(std::max(value, 1e-7f));
    return std::clamp((decibels + 50.0f) / 50.0f, 0.0f, 1.0f);
}

} // namespace zelk
