#pragma once

#include "Platform/Audio/AudioBuffer.h"
#include "Platform/Audio/AudioFormat.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace zelk {

// Turns a stream of PCM buffers of one input format into 32-bit float mono samples at another
// rate. It keeps its resampling state across buffers, so consecutive buffers convert as one
// signal. It takes channel 0 of the input; other channels are dropped, not mixed. Resampling
// uses a windowed-sinc low-pass filter, so a lower output rate carries no aliases of what lies
// above its Nyquist frequency; the output trails the input by the filter's half width.
// One thread at a time.
class AudioConverter {
public:
    // None when the conversion cannot be made: an invalid input, an output that is not float32
    // mono, or rates that are not positive and finite.
    static std::unique_ptr<AudioConverter> make(const AudioFormat& input, const AudioFormat& output);

    // Converts `buffer` (in the input format) and gives at most `capacity` frames; what does
    // not fit, or needs more input first, comes out of a later call. Throws
    // std::invalid_argument for a buffer in another format.
    std::vector<float> convert(const AudioBuffer& buffer, std::uint32_t capacity);

private:
    struct Key {};

public:
    // Made by make() only.
    AudioConverter(Key, const AudioFormat& input, const AudioFormat& output);

private:

    double kernel(double distance) const;

    AudioFormat m_input;
    bool m_sameRate;
    double m_step;      // input samples per output sample
    double m_cutoff;    // cycles per input sample
    double m_halfWidth; // in input samples
    std::deque<float> m_pending; // input samples from index m_base on
    std::uint64_t m_base = 0;
    std::uint64_t m_produced = 0; // output samples made so far
};

} // namespace zelk
