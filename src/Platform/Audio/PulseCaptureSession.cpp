#include "PulseCaptureSession.h"

#include "Platform/Audio/PulseAudioHardware.h"
#include "Platform/Log/Log.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace zelk {

namespace {
constexpr pa_usec_t kFragment = 20'000;
}

struct PulseCaptureSession::Stream {
    AudioFormat format;
    Promise<void> ready;

    // Held while a callback runs and by stop(), so that nothing is delivered once stop() returns.
    std::mutex mutex;
    bool active = true;
    OnBuffer onBuffer;
    OnEnded onEnded;

    // Audio thread only.
    pa_stream* stream = nullptr;
    bool closing = false;              // stopped: the stream goes as soon as libpulse lets it
    std::shared_ptr<Stream> keepAlive; // the callbacks' userdata lives as long as the stream

    // Lets go of the stream; it no longer calls back.
    static void release(const std::shared_ptr<Stream>& s)
    {
        pa_stream* stream = std::exchange(s->stream, nullptr);
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        s->keepAlive.reset();
    }

    // Ends the stream on the server in whatever state it is. A stream still being created
    // cannot be disconnected (libpulse refuses until the server has answered), and releasing
    // it then would leave the server's record stream open for good: it is disconnected by
    // onState once its creation ends.
    static void close(const std::shared_ptr<Stream>& s)
    {
        s->closing = true;
        if (!s->stream)
            return;
        pa_stream_set_read_callback(s->stream, nullptr, nullptr);
        switch (pa_stream_get_state(s->stream)) {
        case PA_STREAM_CREATING:
            return;
        case PA_STREAM_READY:
            pa_stream_disconnect(s->stream);
            break;
        default:
            break;
        }
        release(s);
    }

    static void onState(pa_stream* stream, void* userdata)
    {
        auto* s = static_cast<Stream*>(userdata);
        // libpulse holds its own reference while it reports a state.
        const std::shared_ptr<Stream> self = s->keepAlive;
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (s->closing) {
                pa_stream_disconnect(stream);
                release(self);
                return;
            }
            s->ready.resolve();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const int error = pa_context_errno(pa_stream_get_context(stream));
            const QString reason = QString::fromUtf8(pa_strerror(error));
            // Ended by itself while it ran: its source went away, or the server was lost.
            if (!s->closing && s->ready.isSettled()) {
                std::lock_guard lock(s->mutex);
                if (s->active && s->onEnded)
                    std::exchange(s->onEnded, nullptr)(reason);
            }
            s->ready.reject(std::make_exception_ptr(CaptureError(reason)));
            release(self);
            break;
        }
        default:
            break;
        }
    }

    static void onRead(pa_stream* stream, std::size_t, void* userdata)
    {
        auto* s = static_cast<Stream*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                Log::audio().error("could not read the captured samples: %{public}d",
                                   pa_context_errno(pa_stream_get_context(stream)));
                return;
            }
            if (bytes == 0)
                return;
            // A hole (no data, only a length) carries nothing to hand on.
            if (data)
                s->deliver(data, bytes);
            pa_stream_drop(stream);
        }
    }

    template <typename T>
    std::vector<T> samplesFrom(const void* data, std::size_t frames) const
    {
        const std::size_t channels = format.channelCount;
        std::vector<T> samples(frames * channels);
        if (format.interleaved || channels == 1) {
            std::memcpy(samples.data(), data, samples.size() * sizeof(T));
            return samples;
        }
        std::vector<T> interleaved(samples.size());
        std::memcpy(interleaved.data(), data, interleaved.size() * sizeof(T));
        for (std::size_t frame = 0; frame < frames; ++frame) {
            for (std::size_t channel = 0; channel < channels; ++channel)
                samples[channel * frames + frame] = interleaved[frame * channels + channel];
        }
        return samples;
    }

    void deliver(const void* data, std::size_t bytes)
    {
        const std::size_t frames = bytes / format.bytesPerFrame();
        if (frames == 0)
            return;
        const AudioBuffer buffer = format.sampleType == AudioFormat::SampleType::float32
            ? AudioBuffer(format, samplesFrom<float>(data, frames))
            : AudioBuffer(format, samplesFrom<std::int16_t>(data, frames));
        std::lock_guard lock(mutex);
        if (active && onBuffer)
            onBuffer(buffer);
    }
};

PulseCaptureSession::PulseCaptureSession(PulseAudioHardware& connection)
    : m_connection(connection)
{
}

PulseCaptureSession::~PulseCaptureSession()
{
    stop();
}

namespace {

Task<void> failed(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return;
}

Task<void> awaitStream(Promise<void> ready)
{
    co_await ready.value();
}

} // namespace

Task<void> PulseCaptureSession::start(QString sourceName, AudioFormat format, OnBuffer onBuffer, OnEnded onEnded)
{
    stop();
    const double rate = format.sampleRate;
    if (!format.isValid() || rate != std::floor(rate) || rate > PA_RATE_MAX || format.channelCount > PA_CHANNELS_MAX)
        return failed(std::make_exception_ptr(
            CaptureError(QStringLiteral("The audio server cannot record %1.").arg(format.description()))));

    auto s = std::make_shared<Stream>();
    s->format = format;
    s->onBuffer = std::move(onBuffer);
    s->onEnded = std::move(onEnded);
    m_stream = s;

    const pa_sample_spec spec{format.sampleType == AudioFormat::SampleType::float32 ? PA_SAMPLE_FLOAT32NE
                                                                                    : PA_SAMPLE_S16NE,
                              std::uint32_t(rate), std::uint8_t(format.channelCount)};
    m_connection.post([s, spec, device = sourceName.toUtf8()](pa_context* context) {
        {
            std::lock_guard lock(s->mutex);
            if (!s->active || s->closing)
                return; // stopped before it began
        }
        if (!context) {
            s->ready.reject(std::make_exception_ptr(CaptureError(QStringLiteral("No connection to the audio server."))));
            return;
        }
        pa_channel_map map{};
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* stream = pa_stream_new(context, "Dictation", &spec, &map);
        if (!stream) {
            s->ready.reject(
                std::make_exception_ptr(CaptureError(QString::fromUtf8(pa_strerror(pa_context_errno(context))))));
            return;
        }
        s->stream = stream;
        s->keepAlive = s;
        pa_stream_set_state_callback(stream, &Stream::onState, s.get());
        pa_stream_set_read_callback(stream, &Stream::onRead, s.get());
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kFragment, &spec));
        // Never moved to another source: with its own gone, the default may be what the
        // speakers play.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags) < 0) {
            s->ready.reject(
                std::make_exception_ptr(CaptureError(QString::fromUtf8(pa_strerror(pa_context_errno(context))))));
            Stream::release(s);
        }
    });

    // Cancelled while starting (a timeout): the recording is given up. The handler holds the
    // stream weakly, since the stream holds the promise.
    PulseAudioHardware* connection = &m_connection;
    std::function<void()> giveUp = [connection, weak = std::weak_ptr<Stream>(s)] {
        const std::shared_ptr<Stream> stream = weak.lock();
        if (!stream)
            return;
        {
            std::lock_guard lock(stream->mutex);
            stream->active = false;
        }
        connection->post([stream](pa_context*) { Stream::close(stream); });
    };
    s->ready.onCancel(std::move(giveUp));
    return awaitStream(s->ready);
}

void PulseCaptureSession::stop()
{
    const std::shared_ptr<Stream> s = std::exchange(m_stream, nullptr);
    if (!s)
        return;
    {
        std::lock_guard lock(s->mutex);
        s->active = false;
        s->onBuffer = nullptr;
        s->onEnded = nullptr;
    }
    s->ready.reject(std::make_exception_ptr(CancellationError()));
    m_connection.post([s](pa_context*) { Stream::close(s); });
}

} // namespace zelk
