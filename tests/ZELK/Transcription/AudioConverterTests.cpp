// The audio converter: channel 0 at the engine's rate, a clean lower rate, state kept across
// buffers, and the capacity of one call.

#include "ZELK/Transcription/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zelk::test {
namespace {

const AudioFormat kTarget{16000, 1, AudioFormat::SampleType::float32, false};

// `frames` frames of a sine of `hertz` on channel 0 (continuing from frame `from`); channel 1,
// when present, holds a constant 0.5.
AudioBuffer sine(double rate, std::uint32_t channels, double hertz, std::uint32_t frames, std::uint64_t from = 0)
{
    std::vector<float> samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples.push_back(float(std::sin(2 * std::numbers::pi * hertz * double(from + i) / rate)));
        for (std::uint32_t c = 1; c < channels; ++c)
            samples.push_back(0.5f);
    }
    return AudioBuffer(AudioFormat{rate, channels, AudioFormat::SampleType::float32, true}, std::move(samples));
}

// Converts a second of a sine in buffers of `frames`; gives every output sample.
std::vector<float> convertSecond(double rate, double hertz, std::uint32_t frames)
{
    auto converter = AudioConverter::make(sine(rate, 1, hertz, 1).format(), kTarget);
    EXPECT_TRUE(converter);
    std::vector<float> out;
    for (std::uint64_t at = 0; at + frames <= std::uint64_t(rate); at += frames) {
        const auto part = converter->convert(sine(rate, 1, hertz, frames, at), std::uint32_t(16000.0 / rate * frames) + 1);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

TEST(AudioConverter, ALowerRateKeepsWhatItCanCarryAndDropsWhatItCannot)
{
    struct Case {
        double rate;
        double hertz;
        double rmsLow;
        double rmsHigh;
    };
    const Case cases[] = {
        // A tone below 8 kHz passes at full strength.
        {48000, 1000, 0.69, 0.72},
        {44100, 440, 0.69, 0.72},
        // A tone above 8 kHz would fold back into the speech band; it is filtered out.
        {48000, 10000, 0.0, 0.01},
        {44100, 12000, 0.0, 0.01},
    };
    for (const Case& c : cases) {
        const auto out = convertSecond(c.rate, c.hertz, std::uint32_t(c.rate / 100));
        // One output sample per 16 kHz tick, less the filter's half width still held back.
        EXPECT_NEAR(double(out.size()), 16000.0, 10.0) << c.rate << " Hz";
        const double level = rms(out, 1000, out.size());
        EXPECT_GE(level, c.rmsLow) << c.rate << " Hz, tone " << c.hertz;
        EXPECT_LE(level, c.rmsHigh) << c.rate << " Hz, tone " << c.hertz;
    }
}

TEST(AudioConverter, TheSignalRunsOnAcrossBuffers)
{
    // The same second converted in one piece and in small buffers gives the same samples.
    const auto whole = convertSecond(48000, 1000, 48000);
    const auto pieces = convertSecond(48000, 1000, 480);
    ASSERT_GE(pieces.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        ASSERT_NEAR(pieces[i], whole[i], 1e-6) << "at " << i;
}

TEST(AudioConverter, AtTheSameRateChannelZeroPassesAsFloats)
{
    const AudioFormat stereo{16000, 2, AudioFormat::SampleType::int16, true};
    auto converter = AudioConverter::make(stereo, kTarget);
    ASSERT_TRUE(converter);
    const std::vector<std::int16_t> samples = {16384, 7, -32768, 7, 0, 7};
    EXPECT_EQ(converter->convert(AudioBuffer(stereo, samples), 4), (std::vector<float>{0.5f, -1.0f, 0.0f}));

    const AudioFormat planar{16000, 2, AudioFormat::SampleType::float32, false};
    converter = AudioConverter::make(planar, kTarget);
    EXPECT_EQ(converter->convert(AudioBuffer(planar, std::vector<float>{0.1f, 0.2f, 0.9f, 0.9f}), 4),
              (std::vector<float>{0.1f, 0.2f}));
}

TEST(AudioConverter, WhatExceedsTheCapacityComesWithTheNextCall)
{
    const AudioFormat mono{16000, 1, AudioFormat::SampleType::float32, true};
    auto converter = AudioConverter::make(mono, kTarget);
    EXPECT_EQ(converter->convert(AudioBuffer(mono, std::vector<float>{1, 2, 3, 4, 5}), 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(converter->convert(AudioBuffer(mono, std::vector<float>{6}), 3), (std::vector<float>{4, 5, 6}));
}

TEST(AudioConverter, OnlyConversionsToFloatMonoAreMade)
{
    const AudioFormat input{48000, 2, AudioFormat::SampleType::float32, true};
    EXPECT_FALSE(AudioConverter::make(input, AudioFormat{16000, 2, AudioFormat::SampleType::float32, false}));
    EXPECT_FALSE(AudioConverter::make(input, AudioFormat{16000, 1, AudioFormat::SampleType::int16, false}));
    EXPECT_FALSE(AudioConverter::make(AudioFormat{}, kTarget));
    EXPECT_FALSE(AudioConverter::make(AudioFormat{INFINITY, 1, AudioFormat::SampleType::float32, true}, kTarget));
    auto converter = AudioConverter::make(input, kTarget);
    ASSERT_TRUE(converter);
    EXPECT_THROW(converter->convert(sine(44100, 2, 100, 10), 10), std::invalid_argument);
}

} // namespace
} // namespace zelk::test
