/*
 * These tests build small audio buffers from literal samples and check how they are viewed and
 * when they are refused. Samples are reached through a per-channel pointer plus a stride, which
 * hides whether the storage is interleaved or planar. Asking for the wrong sample type or a
 * channel that does not exist yields null, while a format and samples that disagree make the
 * constructor throw. The last test covers equality of formats.
 */
#include "Platform/Audio/AudioBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zelk {
namespace {

using Type = AudioFormat::SampleType;

TEST(AudioBuffer, channelDataFollowsTheLayoutOfTheFormat)
{
    // Frames (L, R): (1, -1), (2, -2), (3, -3).
    struct Case {
        const char* name;
        bool interleaved;
        std::vector<float> samples;
    };
    // The same three frames stored in two orders, so one loop with one set of expectations serves
    // both.
    const Case cases[] = {
        {"interleaved", true, {1, -1, 2, -2, 3, -3}},
        {"planar", false, {1, 2, 3, -1, -2, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer buffer(AudioFormat{48000, 2, Type::float32, c.interleaved}, c.samples);
        // Six samples over two channels make three frames. It is an ASSERT because the loops below
        // index by that count.
        ASSERT_EQ(buffer.frameLength(), 3u);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            const float* data = buffer.floatChannelData(channel);
            ASSERT_NE(data, nullptr);
            const float sign = channel == 0 ? 1.0f : -1.0f;
            // Worked for channel 1, frame 2: interleaved data starts at sample 1 with stride 2, so
            // 1 + 2 * 2 = 5; planar data starts at sample 3 with stride 1, so 3 + 2 = 5. Both hold
            // -3.
            for (std::size_t frame = 0; frame < 3; ++frame)
                EXPECT_EQ(data[frame * buffer.channelStride()], sign * float(frame + 1)) << "frame " << frame;
        }
        // Channels count from zero, so 2 is the first index out of range.
        EXPECT_EQ(buffer.floatChannelData(2), nullptr);
        EXPECT_EQ(buffer.int16ChannelData(0), nullptr);
    }
}

TEST(AudioBuffer, integerSamplesHaveNoFloatData)
{
    const AudioBuffer buffer(AudioFormat{16000, 1, Type::int16, true}, std::vector<std::int16_t>{100, -100});
    EXPECT_EQ(buffer.frameLength(), 2u);
    EXPECT_EQ(buffer.floatChannelData(0), nullptr);
    // Must stop the test on null, as the next line reads through the pointer.
    ASSERT_NE(buffer.int16ChannelData(0), nullptr);
    EXPECT_EQ(buffer.int16ChannelData(0)[1], -100);
}

TEST(AudioBuffer, refusesSamplesThatDoNotFitTheFormat)
{
    // Three samples cannot be split into whole frames of two channels.
    EXPECT_THROW(AudioBuffer(AudioFormat{16000, 2, Type::float32, true}, std::vector<float>{1, 2, 3}),
                 std::invalid_argument);
    // The format says int16 but the vector holds floats.
    EXPECT_THROW(AudioBuffer(AudioFormat{16000, 1, Type::int16, true}, std::vector<float>{1}), std::invalid_argument);
    EXPECT_THROW(AudioBuffer(AudioFormat{0, 1, Type::float32, true}, std::vector<float>{1}), std::invalid_argument);
    // With no channels even an empty vector is refused; there is no frame size to divide by.
    EXPECT_THROW(AudioBuffer(AudioFormat{16000, 0, Type::float32, true}, std::vector<float>{}), std::invalid_argument);
}

TEST(AudioFormat, formatsDifferingInAnyFieldAreUnequal)
{
    const AudioFormat base{16000, 1, Type::float32, true};
    // Each copy changes exactly one field, so a comparison that forgot a field would fail for that
    // copy.
    AudioFormat rate = base, channels = base, type = base, layout = base;
    rate.sampleRate = 16001;
    channels.channelCount = 2;
    type.sampleType = Type::int16;
    layout.interleaved = false;
    EXPECT_EQ(base, AudioFormat(base));
    for (const AudioFormat& other : {rate, channels, type, layout})
        EXPECT_NE(base, other) << other.description().toStdString();
}

} // namespace
} // namespace zelk
