/*
 * Makes each output sample as a weighted sum of the input around its moment, the weights being a
 * windowed sinc. convert() queues channel 0, produces outputs while the kernel's right edge lies
 * within received input, then drops what the next output cannot reach. Positions are indices into
 * the whole stream: m_base names the front of m_pending and m_produced fixes the next output's
 * time, so buffers must come in stream order. Equal rates skip the filter and pass samples
 * through.
 */
#include "AudioConverter.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zelk {

namespace {

// Zero crossings of the sinc on each side: enough to keep aliases some 60 dB down.
constexpr double kZeroCrossings = 8;
// The pass band ends a little below the lower Nyquist frequency, for the filter's roll-off.
constexpr double kPassBand = 0.9;

} // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat& input, const AudioFormat& output)
{
    const bool usable = input.isValid() && output.isValid() && std::isfinite(input.sampleRate)
        && std::isfinite(output.sampleRate) && output.channelCount == 1
        && output.sampleType == AudioFormat::SampleType::float32;
    if (!usable)
        return nullptr;
    return std::make_unique<AudioConverter>(Key{}, input, output);
}

AudioConverter::AudioConverter(Key, const AudioFormat& input, const AudioFormat& output)
    : m_input(input)
    , m_sameRate(input.sampleRate == output.sampleRate)
    , m_step(input.sampleRate / output.sampleRate)
    , m_cutoff(0.5 * kPassBand * std::min(1.0, output.sampleRate / input.sampleRate))
    , m_halfWidth(kZeroCrossings / (2 * m_cutoff))
{
}

double AudioConverter::kernel(double distance) const
{
    const double x = distance / m_halfWidth;
    if (std::abs(x) >= 1)
        return 0;
    // A Blackman window: 1 at the centre (0.42 + 0.5 + 0.08) and 0 at the edges (0.42 - 0.5 +
    // 0.08), so the cut-off sinc ends without a jump.
    const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x) + 0.08 * std::cos(2 * std::numbers::pi * x);
    const double phase = 2 * m_cutoff * distance;
    const double sinc = phase == 0 ? 1 : std::sin(std::numbers::pi * phase) / (std::numbers::pi * phase);
    return 2 * m_cutoff * sinc * window;
}

std::vector<float> AudioConverter::convert(const AudioBuffer& buffer, std::uint32_t capacity)
{
    if (!(buffer.format() == m_input))
        throw std::invalid_argument("audio converter: buffer of another format");

    const std::size_t stride = buffer.channelStride();
    if (const float* samples = buffer.floatChannelData(0)) {
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i)
            m_pending.push_back(samples[i * stride]);
    } else if (const std::int16_t* samples = buffer.int16ChannelData(0)) {
        // Scales to -1 up to just below 1: -32768 becomes exactly -1.
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i)
            m_pending.push_back(float(samples[i * stride]) / 32768.0f);
    }

    std::vector<float> out;
    if (m_sameRate) {
        while (out.size() < capacity && !m_pending.empty()) {
            out.push_back(m_pending.front());
            m_pending.pop_front();
            ++m_base;
        }
        return out;
    }

    const std::uint64_t available = m_base + m_pending.size(); // one past the last input index
    while (out.size() < capacity) {
        // Computed from the count instead of adding m_step each time, so rounding errors do not
        // pile up over a long stream.
        const double t = double(m_produced) * m_step;
        // From 48000 to 16000 Hz the first output reaches index 26, so it waits until 27 samples
        // have come.
        const double last = std::floor(t + m_halfWidth);
        if (last >= double(available))
            break; // the filter needs input that has not come yet
        const auto first = std::int64_t(std::ceil(t - m_halfWidth));
        double sum = 0;
        double weights = 0;
        for (std::int64_t n = first; n <= std::int64_t(last); ++n) {
            const double weight = kernel(t - double(n));
            weights += weight;
            // Before the first sample the signal is silence.
            if (n >= std::int64_t(m_base))
                sum += weight * m_pending[std::size_t(std::uint64_t(n) - m_base)];
        }
        // Dividing by the weights' sum keeps a constant signal at its level wherever t falls
        // between input samples.
        out.push_back(float(weights != 0 ? sum / weights : 0));
        ++m_produced;
    }

    // Keep only what the next output still reaches.
    const double next = double(m_produced) * m_step - m_halfWidth;
    // After 10 outputs at step 3, next is 30 - 26.7 = 3.3, so samples 0 to 3 go and index 4
    // becomes the front.
    const std::uint64_t keepFrom = next <= 0 ? 0 : std::uint64_t(std::ceil(next));
    while (m_base < keepFrom && !m_pending.empty()) {
        m_pending.pop_front();
        ++m_base;
    }
    return out;
}

} // namespace zelk
