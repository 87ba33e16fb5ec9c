#include "AudioCapture.h"

#include "Platform/Log/Log.h"
#include "Runtime/Race.h"
#include "ZELK/Core/AudioInputs.h"
#include "ZELK/Core/TranscriptionError.h"

#include <algorithm>
#include <cmath>

namespace zelk {

// What one start hands to the capture thread; made anew for every start, so the format
// warning is given at most once per dictation.
struct AudioCapture::Delivery {
    AudioFormat outputFormat;
    OnBuffer onBuffer;
    OnLevel onLevel;
    bool warnedAboutFormat = false; // capture thread only

    void handle(const AudioBuffer& buffer)
    {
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
    const auto id = AudioInputs::systemDefaultID(m_hardware);
    if (!id)
        return std::nullopt;
    for (const AudioSourceInfo& source : m_hardware.sources()) {
        if (source.id == *id)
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
                               OnLevel onLevel)
{
    if (m_isRunning)
        co_return;
    const std::optional<AudioSourceInfo> source = device(deviceID);
    if (!source) {
        Log::audio().error("no microphone to record through");
        throw TranscriptionError::noMicrophone();
    }

    auto delivery = std::make_shared<Delivery>(Delivery{outputFormat, std::move(onBuffer), std::move(onLevel)});
    m_isRunning = true;
    const std::uint64_t generation = m_generation;
    bool timedOut = false;
    try {
        Task<void> starting =
            m_session->start(source->name, outputFormat, [delivery](const AudioBuffer& buffer) { delivery->handle(buffer); });
        co_await withTimeout(kStartLimit, std::move(starting));
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (const CancellationError&) {
        if (generation != m_generation)
            co_return; // stopped while starting
        m_session->stop();
        m_isRunning = false;
        throw;
    } catch (const CaptureError& error) {
        if (generation != m_generation)
            co_return;
        m_isRunning = false;
        Log::audio().error("could not open the microphone: %{public}s", error.localizedDescription());
        throw;
    }
    if (generation != m_generation)
        co_return;
    if (timedOut) {
        // A server that does not answer leaves us without a microphone, like a missing one.
        m_session->stop();
        m_isRunning = false;
        Log::audio().error("no microphone to record through");
        throw TranscriptionError::noMicrophone();
    }
    const QString name = source->description.isEmpty() ? source->name : source->description;
    Log::audio().info("capture started - %{public}s → engine %fHz", name, outputFormat.sampleRate);
}

void AudioCapture::stop()
{
    if (!m_isRunning)
        return;
    ++m_generation;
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
    const float decibels = 20.0f * std::log10(std::max(value, 1e-7f));
    return std::clamp((decibels + 50.0f) / 50.0f, 0.0f, 1.0f);
}

} // namespace zelk
