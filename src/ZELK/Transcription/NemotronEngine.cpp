/*
 * Carries one dictation through a session that other engines may share. start() obtains the
 * session and a stream token, feed() brings each buffer to the target format and yields the text
 * the session returns, and finish() finalizes the stream, closes the text stream and requests the
 * idle unload. The operations hop to m_executor before they touch the fields, but another may run
 * while one waits, so state needed after a wait is copied first or checked again. Until start()
 * has stored a session, feed() drops its audio.
 */
#include "NemotronEngine.h"

#include "NemotronModels.h"

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/ErrorDescription.h"

namespace zelk {

NemotronEngine::NemotronEngine()
    : NemotronEngine(NemotronModels::shared(), Settings::shared())
{
}

NemotronEngine::NemotronEngine(std::shared_ptr<NemotronModels> models, Settings& settings)
    : m_models(std::move(models))
    , m_settings(settings)
{
}

NemotronEngine::~NemotronEngine() = default;

const AudioFormat& NemotronEngine::targetFormat()
{
    static const AudioFormat format{16000, 1, AudioFormat::SampleType::float32, false};
    return format;
}

Task<std::optional<AudioFormat>> NemotronEngine::preferredInputFormat()
{
    co_await hop(m_executor);
    co_return targetFormat();
}

Task<AsyncStream<TranscriptionChunk>> NemotronEngine::start()
{
    co_await hop(m_executor);
    std::shared_ptr<TranscribeSession> session = co_await m_models->session();
    // The model must not go while this dictation runs.
    co_await m_models->scheduleUnload(0);
    m_session = session;
    m_stream = 0;
    m_stream = co_await session->beginStream();

    auto [stream, continuation] = AsyncStream<TranscriptionChunk>::make(BufferingPolicy::unbounded());
    m_continuation = continuation;
    co_return std::move(stream);
}

Task<void> NemotronEngine::feed(AudioChunk chunk)
{
    co_await hop(m_executor);
    if (!m_session || chunk.buffer.frameLength() == 0)
        co_return;
    std::optional<std::vector<float>> samples = this->samples(chunk.buffer);
    if (!samples)
        co_return;

    // The copy keeps the session alive through the wait below, during which finish() may clear
    // m_session.
    const std::shared_ptr<TranscribeSession> session = m_session;
    std::optional<TranscribeSession::StreamText> text;
    std::exception_ptr failure;
    try {
        text = co_await session->feed(m_stream, std::move(*samples));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed buffer costs only its own audio: the text stream stays open and the next buffer is
    // tried as usual.
    if (failure) {
        Log::speech().error("Nemotron feed failed: %s", errorDescription(failure));
        co_return;
    }
    // None: a newer dictation's stream is current, and this audio is not its.
    if (text && m_continuation)
        m_continuation->yield(TranscriptionChunk{text->combined(), false});
}

Task<void> NemotronEngine::finish()
{
    co_await hop(m_executor);
    // The settings belong to the main actor, so the minutes are read there; the hop back must come
    // before m_session is touched.
    co_await hop(MainActor::executor());
    const qint64 minutes = m_settings.modelUnloadMinutes();
    co_await hop(m_executor);

    if (m_session) {
        // Emptied before the first wait on the session, so a feed() arriving meanwhile returns
        // early and a second finish() does not finalize the stream again.
        const std::shared_ptr<TranscribeSession> session = std::exchange(m_session, nullptr);
        const TranscribeSession::StreamToken stream = m_stream;
        std::optional<TranscribeSession::StreamText> text;
        std::exception_ptr failure;
        try {
            text = co_await session->finalizeStream(stream);
        } catch (...) {
            // C++ allows no co_await inside a handler, so the error is kept and the stream reset
            // after it.
            failure = std::current_exception();
        }
        if (!failure) {
            // Without a text the stream was superseded: it ends with what it had.
            if (text && m_continuation)
                m_continuation->yield(TranscriptionChunk{text->combined(), true});
        } else {
            Log::speech().error("Nemotron finalize failed: %s", errorDescription(failure));
            // Awaited before the error goes out, so the session's stream has been dealt with by
            // the time the reader sees the failure.
            co_await session->resetStream(stream);
        }
        if (m_continuation) {
            if (failure)
                m_continuation->finish(failure);
            else
                m_continuation->finish();
        }
        m_continuation.reset();
    } else {
        if (m_continuation)
            m_continuation->finish();
        m_continuation.reset();
    }

    // Captures the holder and the minutes, not `this`, so the task may outlive the engine.
    auto scheduleUnload = [models = m_models, minutes]() -> Task<void> { co_await models->scheduleUnload(minutes); };
    // Not awaited: finish() returns even while the holder's executor is busy, for instance loading
    // a model.
    spawn(sharedPool(), std::move(scheduleUnload));
}

std::optional<std::vector<float>> NemotronEngine::samples(const AudioBuffer& buffer)
{
    const AudioFormat& format = buffer.format();
    const float* floats = buffer.floatChannelData(0);
    // Already in the target rate and layout: the samples are copied as they are. A 16-bit buffer
    // has no float data and goes through the converter even at 16 kHz.
    if (format.sampleRate == 16000 && format.channelCount == 1 && floats)
        return std::vector<float>(floats, floats + buffer.frameLength());

    // The converter is kept between buffers because it holds the filter's state. A change of
    // format replaces it, and input the old one still held is lost.
    if (!m_converter || m_converterInput != format) {
        m_converter = AudioConverter::make(format, targetFormat());
        m_converterInput = format;
    }
    if (!m_converter) {
        Log::speech().error("Nemotron: no converter from %{public}@", format.description());
        return std::nullopt;
    }

    const double ratio = targetFormat().sampleRate / format.sampleRate;
    // The product is cut to a whole number, so one frame is added: 1000 frames at 48 kHz give 333
    // + 1 = 334. The spare also lets frames left over from earlier calls come out.
    const std::uint32_t capacity = std::uint32_t(ratio * double(buffer.frameLength())) + 1;
    std::vector<float> converted;
    try {
        converted = m_converter->convert(buffer, capacity);
    } catch (const std::exception& error) {
        Log::speech().error("Nemotron: audio conversion failed - %s", QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    // Normal for a very short first buffer, as the filter needs input beyond the output's moment;
    // the converter keeps the samples for the next call.
    if (converted.empty())
        return std::nullopt;
    return converted;
}

} // namespace zelk
