#pragma once

#include "Platform/Audio/AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace zelk {

// One immutable buffer of PCM samples in one format. Copies share the samples, so a buffer
// passes cheaply between threads; nothing can write to the samples once the buffer is made.
class AudioBuffer {
public:
    // An empty buffer: no format, no frames.
    AudioBuffer() = default;

    // Takes `samples`, laid out as `format` says (interleaved, or channel after channel).
    // Throws std::invalid_argument when the format is invalid, is not of the samples' type,
    // or the number of samples is not a whole number of frames.
    AudioBuffer(const AudioFormat& format, std::vector<float> samples);
    AudioBuffer(const AudioFormat& format, std::vector<std::int16_t> samples);

    const AudioFormat& format() const noexcept { return m_format; }
    std::uint32_t frameLength() const noexcept { return m_frameLength; }

    // The samples of `channel`, read as data[i * channelStride()] for frame i; nullptr when
    // the buffer holds no float samples or has no such channel.
    const float* floatChannelData(std::uint32_t channel) const noexcept;
    const std::int16_t* int16ChannelData(std::uint32_t channel) const noexcept;
    // The distance between two frames of one channel, in samples: the channel count when
    // interleaved, else 1.
    std::size_t channelStride() const noexcept;

private:
    using Samples = std::variant<std::vector<float>, std::vector<std::int16_t>>;
    template <typename T>
    const T* channelData(std::uint32_t channel) const noexcept;

    AudioFormat m_format;
    std::uint32_t m_frameLength = 0;
    std::shared_ptr<const Samples> m_samples;
};

} // namespace zelk
