/*
 * Checks sample vectors against their format when a buffer is made, then hands out read pointers
 * into them by channel. Both constructors go through framesOf(), and both typed accessors through
 * channelData(), so the interleaved and planar layouts are told apart only there and in
 * channelStride().
 */
#include "AudioBuffer.h"

#include <stdexcept>

namespace zelk {

QString AudioFormat::description() const
{
    return QStringLiteral("%1 Hz, %2 ch, %3, %4")
        .arg(sampleRate)
        .arg(channelCount)
        .arg(sampleType == SampleType::float32 ? QStringLiteral("float32") : QStringLiteral("int16"),
             interleaved ? QStringLiteral("interleaved") : QStringLiteral("planar"));
}

namespace {

// Gives the frame count, or throws before any sample is stored. The validity check comes first
// because the later modulo and division need a channel count above zero. 960 samples in 2 channels
// make 480 frames; 961 are refused.
template <typename T>
std::uint32_t framesOf(const AudioFormat& format, AudioFormat::SampleType type, const std::vector<T>& samples)
{
    if (!format.isValid())
        throw std::invalid_argument("audio buffer: invalid format");
    if (format.sampleType != type)
        throw std::invalid_argument("audio buffer: samples of another type than the format's");
    if (samples.size() % format.channelCount != 0)
        throw std::invalid_argument("audio buffer: not a whole number of frames");
    return std::uint32_t(samples.size() / format.channelCount);
}

} // namespace

// m_frameLength is declared before m_samples, so framesOf() reads the vector before it is moved
// from.
AudioBuffer::AudioBuffer(const AudioFormat& format, std::vector<float> samples)
    : m_format(format)
    , m_frameLength(framesOf(format, AudioFormat::SampleType::float32, samples))
    , m_samples(std::make_shared<const Samples>(std::move(samples)))
{
}

AudioBuffer::AudioBuffer(const AudioFormat& format, std::vector<std::int16_t> samples)
    : m_format(format)
    , m_frameLength(framesOf(format, AudioFormat::SampleType::int16, samples))
    , m_samples(std::make_shared<const Samples>(std::move(samples)))
{
}

std::size_t AudioBuffer::channelStride() const noexcept
{
    return m_format.interleaved ? m_format.channelCount : 1;
}

template <typename T>
const T* AudioBuffer::channelData(std::uint32_t channel) const noexcept
{
    if (!m_samples || channel >= m_format.channelCount)
        return nullptr;
    const auto* samples = std::get_if<std::vector<T>>(m_samples.get());
    if (!samples || samples->empty())
        return nullptr;
    // With 2 channels of 480 frames, channel 1 starts at sample 1 when interleaved and at 480 when
    // planar.
    const std::size_t offset = m_format.interleaved ? channel : std::size_t(channel) * m_frameLength;
    return samples->data() + offset;
}

const float* AudioBuffer::floatChannelData(std::uint32_t channel) const noexcept
{
    return channelData<float>(channel);
}

const std::int16_t* AudioBuffer::int16ChannelData(std::uint32_t channel) const noexcept
{
    return channelData<std::int16_t>(channel);
}

} // namespace zelk
