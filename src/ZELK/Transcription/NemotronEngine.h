#pragma once

#include "ZELK/Core/TranscriptionEngine.h"
#include "ZELK/Transcription/AudioConverter.h"
#include "ZELKSpeech/TranscribeSession.h"

#include "Runtime/SerialExecutor.h"

#include <memory>
#include <optional>

namespace zelk {

class NemotronModels;
class Settings;

// The speech engine over the shared Nemotron session: one engine serves one dictation. It
// takes the session from the model holder, holds off the idle unload while it runs, begins a
// stream of its own on the session, converts any input format to 16 kHz mono float, and
// reports the whole text so far with each buffer. While a newer dictation's stream is the
// session's current one, this engine drops its audio, and its finish() ends its own text
// stream without a final chunk and without touching the newer stream. An actor.
class NemotronEngine final : public TranscriptionEngine {
public:
    // Over the shared holder and settings.
    NemotronEngine();
    NemotronEngine(std::shared_ptr<NemotronModels> models, Settings& settings);
    ~NemotronEngine() override;

    // 16000 Hz, one channel, 32-bit float, non-interleaved.
    static const AudioFormat& targetFormat();

    Task<std::optional<AudioFormat>> preferredInputFormat() override;
    // Throws TranscriptionError::engineUnavailable without a model file, the library's
    // TranscribeError when loading or beginning the stream fails.
    Task<AsyncStream<TranscriptionChunk>> start() override;
    Task<void> feed(AudioChunk chunk) override;
    // Ends the text stream with the final text (isFinal), or with the finalizing error after a
    // stream reset; then, in a task of its own, asks the holder for the idle unload with the
    // settings' minutes, read on the main actor at the call.
    Task<void> finish() override;

private:
    // Samples of channel 0 at 16 kHz, or none when the buffer gives none.
    std::optional<std::vector<float>> samples(const AudioBuffer& buffer);

    SerialExecutor m_executor;
    std::shared_ptr<NemotronModels> m_models;
    Settings& m_settings;
    std::shared_ptr<TranscribeSession> m_session;
    TranscribeSession::StreamToken m_stream = 0;
    std::optional<AsyncStream<TranscriptionChunk>::Continuation> m_continuation;
    std::unique_ptr<AudioConverter> m_converter;
    std::optional<AudioFormat> m_converterInput;
};

} // namespace zelk
