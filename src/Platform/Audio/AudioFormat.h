#pragma once

#include <QString>

#include <cstdint>

namespace zelk {

// The layout of PCM audio: sample rate, channel count, sample type, and whether the channels
// are interleaved (frame after frame) or stored one after the other (one plane per channel).
// A plain value; two formats are equal only when every field is.
struct AudioFormat {
    enum class SampleType {
        float32, // 32-bit float, full scale ±1
        int16,   // 16-bit signed integer
    };

    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    SampleType sampleType = SampleType::float32;
    bool interleaved = true;

    // A positive rate and at least one channel.
    bool isValid() const noexcept { return sampleRate > 0 && channelCount > 0; }
    std::uint32_t bytesPerSample() const noexcept { return sampleType == SampleType::float32 ? 4 : 2; }
    std::uint32_t bytesPerFrame() const noexcept { return bytesPerSample() * channelCount; }

    // For logs and test messages: "16000 Hz, 1 ch, float32, interleaved".
    QString description() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

} // namespace zelk
