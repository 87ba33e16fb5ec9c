#pragma once

#include "Platform/Audio/CaptureSession.h"

#include <memory>

namespace zelk {

class PulseAudioHardware;

// A PulseAudio record stream in exactly the asked sample type, rate and channel count; the
// server converts from the source's own format. Samples arrive interleaved and are handed on
// in the asked layout. The capture thread is the connection's audio thread. Buffers of about
// 20 ms. The server may not move the stream to another source: when its source goes away the
// recording ends (onEnded). A stream still being created when it is stopped is closed as soon
// as its creation ends, so no stream of ours outlives a stop.
class PulseCaptureSession final : public CaptureSession {
public:
    explicit PulseCaptureSession(PulseAudioHardware& connection);
    ~PulseCaptureSession() override;

    Task<void> start(QString sourceName, AudioFormat format, OnBuffer onBuffer, OnEnded onEnded) override;
    void stop() override;

private:
    struct Stream;

    PulseAudioHardware& m_connection;
    std::shared_ptr<Stream> m_stream;
};

} // namespace zelk
