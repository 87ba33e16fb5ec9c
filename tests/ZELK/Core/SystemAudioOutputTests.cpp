/*
 * Runs SystemAudioOutput against a fake audio hardware and checks both directions. Reads go from
 * the fake's default sink and sink table through the output to the test, and writes come back as
 * the lists of volume and mute changes that the fake recorded. Each check uses a fresh hardware,
 * so recorded writes never mix.
 */
#include "ZELK/Core/SystemAudioOutput.h"

#include "FakeAudioHardware.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using Sink = test::FakeAudioHardware::Sink;

TEST(SystemAudioOutput, theCurrentDeviceIsTheDefaultSink)
{
    test::FakeAudioHardware hardware;
    SystemAudioOutput output(hardware);
    // Neither an unset default nor the id 0 counts as a device, so callers get no value instead of
    // a sink that cannot be addressed.
    EXPECT_EQ(output.currentDevice(), std::nullopt);
    hardware.defaultSink = 0;
    EXPECT_EQ(output.currentDevice(), std::nullopt);
    hardware.defaultSink = 4;
    EXPECT_EQ(output.currentDevice(), 4u);
}

TEST(SystemAudioOutput, readsAndWritesTheSinkOrItsMute)
{
    struct Case {
        const char* name;
        std::optional<Sink> sink;
        bool playing;
        std::vector<std::uint32_t> controls;
        std::optional<float> level;
        float write;
        std::vector<std::pair<std::uint32_t, float>> volumeWrites;
        std::vector<std::pair<std::uint32_t, bool>> muteWrites;
    };
    // A sink without a volume is driven through its mute alone: writing 0.01 mutes it and 0.02
    // unmutes it, so the switch lies between these two levels.
    const Case cases[] = {
        {"a sink with a volume", Sink{QStringLiteral("s"), true, true, 0.4f, false}, true, {0}, 0.4f, 0.7f, {{4, 0.7f}}, {}},
        {"an amplified sink is read and written above 1", Sink{QStringLiteral("s"), false, true, 1.5f, false}, false,
         {0}, 1.5f, 1.5f, {{4, 1.5f}}, {}},
        {"a level below 0 is written as 0", Sink{QStringLiteral("s"), true, true, 0.4f, false}, true, {0}, 0.4f, -0.3f,
         {{4, 0.0f}}, {}},
        {"no volume, unmuted: reads 1, a silent level mutes", Sink{QStringLiteral("s"), true, false, 0, false}, true, {},
         1.0f, 0.01f, {}, {{4, true}}},
        {"no volume, muted: reads 0, an audible level unmutes", Sink{QStringLiteral("s"), true, false, 0, true}, true,
         {}, 0.0f, 0.02f, {}, {{4, false}}},
        {"no such sink", std::nullopt, false, {}, std::nullopt, 0.5f, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeAudioHardware hardware;
        // Without a sink the id 4 stays unknown: reads give nothing and the write of 0.5 must
        // reach neither list.
        if (c.sink)
            hardware.sinks[4] = *c.sink;
        SystemAudioOutput output(hardware);
        EXPECT_EQ(output.isPlaying(4), c.playing);
        EXPECT_EQ(output.volumeControls(4), c.controls);
        EXPECT_EQ(output.volume(4), c.level);
        output.setVolume(c.write, 4);
        EXPECT_EQ(hardware.volumeWrites, c.volumeWrites);
        EXPECT_EQ(hardware.muteWrites, c.muteWrites);
    }
}

} // namespace
} // namespace zelk
