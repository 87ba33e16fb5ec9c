#include "PulseSystemSound.h"

#include "Platform/Audio/PulseAudioHardware.h"
#include "Platform/Sound/SoundShapes.h"

#include <memory>


namespace zelk {

namespace {

constexpr pa_usec_t kLatency = 50'000;

// One sound on its way: lives from the stream's creation until the stream has ended.
struct Playback {
    const std::vector<float>* samples;
    pa_stream* stream = nullptr;

    static void onState(pa_stream* stream, void* userdata)
    {
        auto* playback = static_cast<Playback*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: {
            const std::size_t bytes = playback->samples->size() * sizeof(float);
            pa_stream_write(stream, playback->samples->data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
            // Once everything written has been played, the stream is closed.
            pa_operation* drain = pa_stream_drain(
                stream, [](pa_stream* s, int, void*) { pa_stream_disconnect(s); }, nullptr);
            if (drain)
                pa_operation_unref(drain);
            else
                pa_stream_disconnect(stream);
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // libpulse holds its own reference while it reports a state.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            std::unique_ptr<Playback>(playback).reset();
            break;
        default:
            break;
        }
    }
};

} // namespace

PulseSystemSound::PulseSystemSound(PulseAudioHardware& connection)
    : m_connection(connection)
{
}

bool PulseSystemSound::play(const QString& name)
{
    const std::vector<float>* samples = SoundShapes::named(name);
    if (!samples)
        return false;
    m_connection.post([samples, name = name.toUtf8()](pa_context* context) {
        if (!context)
            return;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, SoundShapes::kSoundRate, 1};
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
        pa_stream* stream = pa_stream_new_with_proplist(context, name.constData(), &spec, nullptr, properties);
        pa_proplist_free(properties);
        if (!stream)
            return;
        auto playback = std::make_unique<Playback>(Playback{samples, stream});
        pa_stream_set_state_callback(stream, &Playback::onState, playback.get());
        // A short buffer, so that a sound much shorter than the server's default latency is
        // played out promptly rather than waiting behind it.
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(pa_usec_to_bytes(kLatency, &spec));
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(-1);
        if (pa_stream_connect_playback(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            return;
        }
        // The stream's end (onState) takes it back.
        playback.release();
    });
    return true;
}

} // namespace zelk
