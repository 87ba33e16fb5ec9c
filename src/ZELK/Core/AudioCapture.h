#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/CaptureSession.h"
#include "Runtime/Clock.h"
#include "ZELK/Core/AudioChunk.h"

#include <chrono>
#include <cstdint>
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

    // How long a recording may take to start before the microphone counts as missing.
    static constexpr Duration kStartLimit = std::chrono::seconds(2);

    // Over this system's capture and devices.
    AudioCapture();
    AudioCapture(std::unique_ptr<CaptureSession> session, AudioHardware& hardware);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Records `deviceID` (none: the system default input) in `outputFormat`, calling onLevel
    // and then onBuffer for every buffer in that exact format; buffers in any other format are
    // dropped (logged once per start). Ends once the recording runs. While running (or
    // starting) it returns at once and keeps the first closures. Throws
    // TranscriptionError::noMicrophone when there is nothing to record through or the
    // recording does not start within kStartLimit, and the audio system's CaptureError when
    // it refuses the device. A stop() while it starts makes it return without recording.
    Task<void> start(AudioFormat outputFormat, std::optional<std::uint32_t> deviceID, OnBuffer onBuffer,
                     OnLevel onLevel);
    // Stops recording: once it returns, no callback runs. Nothing when stopped.
    void stop();

    bool isRunning() const noexcept { return m_isRunning; }

    // The level of a buffer between 0 and 1: the RMS of channel 0 in dBFS, with -50 dB and
    // below at 0 and full scale at 1, linear in between; 0 without float samples.
    static float rms(const AudioBuffer& buffer);

private:
    struct Delivery;

    std::optional<AudioSourceInfo> device(std::optional<std::uint32_t> id) const;
    std::optional<AudioSourceInfo> systemDefault() const;

    std::unique_ptr<CaptureSession> m_session;
    AudioHardware& m_hardware;
    bool m_isRunning = false;
    std::uint64_t m_generation = 0; // moves on with every stop, so a start sees it was stopped
};

} // namespace zelk
