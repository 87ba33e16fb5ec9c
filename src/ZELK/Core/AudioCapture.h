#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/CaptureSession.h"
#include "Runtime/Clock.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Core/AudioChunk.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zelk {

// Records the microphone of one dictation at a time, in exactly the engine's format. Each
// buffer becomes an AudioChunk on the capture thread, after its level has been reported.
// Main actor (start and stop); the callbacks run on the capture thread.
class AudioCapture {
public:
    using OnBuffer = std::function<void(AudioChunk)>;
    using OnLevel = std::function<void(float)>;
    // The recording ended by itself; the error is the one the dictation fails with.
    using OnFailure = std::function<void(std::exception_ptr)>;

    // How long a recording may take to start before the microphone counts as missing.
    static constexpr Duration kStartLimit = std::chrono::seconds(2);
    // How long a started recording may deliver nothing before the microphone counts as missing.
    static constexpr Duration kSilenceLimit = std::chrono::seconds(3);

    // Over this system's capture and devices.
    AudioCapture();
    AudioCapture(std::unique_ptr<CaptureSession> session, AudioHardware& hardware);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Records `deviceID` (none: the system default input) in `outputFormat`, calling onLevel
    // and then onBuffer for every buffer in that exact format; buffers in any other format are
    // dropped (logged once per start). Ends once the recording runs; made before the audio
    // system's devices are known (just after it was reached), it waits for them. While running (or
    // starting) it returns at once and keeps the first closures. Throws
    // TranscriptionError::noMicrophone when there is nothing to record through or the
    // recording does not start within kStartLimit, and the audio system's CaptureError when
    // it refuses the device. A monitor (what the speakers play) is never recorded. A stop()
    // made after this call, even before its task has begun, makes it return without
    // recording. Once running, a recording that ends by itself (its source went away, the
    // audio system was lost) or delivers nothing for kSilenceLimit stops, is logged, and
    // calls `onFailure` on the main actor with TranscriptionError::noMicrophone.
    Task<void> start(AudioFormat outputFormat, std::optional<std::uint32_t> deviceID, OnBuffer onBuffer,
                     OnLevel onLevel, OnFailure onFailure = {});
    // Stops recording: once it returns, no callback runs and no recording stays open. Main actor.
    void stop();

    bool isRunning() const noexcept { return m_isRunning; }

    // The level of a buffer between 0 and 1: the RMS of channel 0 in dBFS, with -50 dB and
    // below at 0 and full scale at 1, linear in between; 0 without float samples, and 0 when
    // the samples give no finite level.
    static float rms(const AudioBuffer& buffer);

private:
    struct Delivery;

    Task<void> startRecording(std::uint64_t generation, AudioFormat outputFormat,
                              std::optional<std::uint32_t> deviceID, OnBuffer onBuffer, OnLevel onLevel,
                              OnFailure onFailure);
    std::optional<AudioSourceInfo> device(std::optional<std::uint32_t> id) const;
    std::optional<AudioSourceInfo> systemDefault() const;
    // The recording ended on its own: stops it and reports it, unless it was stopped already.
    void lost(std::uint64_t generation, const QString& why);

    std::unique_ptr<CaptureSession> m_session;
    AudioHardware& m_hardware;
    bool m_isRunning = false;
    std::uint64_t m_generation = 0; // moves on with every stop, so a start sees it was stopped
    std::shared_ptr<Delivery> m_delivery;
    OnFailure m_onFailure;
    TaskHandle<void> m_watchdog;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace zelk
