#pragma once

#include "Platform/Audio/CaptureSession.h"

#include <memory>

namespace zelk {

class PulseAudioHardware;

// A PulseAudio record stream in exactly the asked sample type, rate and channel count; the
// server converts from the source's own format. Samples arrive interleaved and are handed on
// in the asked layout. The capture thread is the connection's audio thread. Buffers of about
// 20 ms.
class PulseCaptureSession final : public CaptureSession {
public:
    explicit PulseCaptureSession(PulseAudioHardware& connection);
    ~PulseCaptureSession() override;

    Task<void> start(QString sourceName, AudioFormat format, OnBuffer onBuffer) override;
    void stop() override;

private:
    struct Stream;

    PulseAudioHardware& m_connection;
    std::shared_ptr<Stream> m_stream;
};

} // namespace zelk
