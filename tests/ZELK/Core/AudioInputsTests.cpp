/*
 * Tests how the sound server's sources become a list of microphones, how a stored uid is matched
 * against that list, and how device changes are announced. The fixture's fake hardware supplies
 * the sources, and single tests alter its list or its default to play an unplugged device or a
 * server without a microphone. The watcher tests need drain(), because a change is passed on
 * through the main actor and not in the announcing call.
 */
#include "ZELK/Core/AudioInputs.h"

#include "FakeAudioHardware.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"

#include "Platform/Defaults/InMemoryDefaults.h"
#include "ZELK/Settings/Settings.h"

#include <gtest/gtest.h>

namespace zelk {

// Found by GoogleTest through argument-dependent lookup.
void PrintTo(const AudioInput& input, std::ostream* out);
// Prints an input as 9 remap_input.mono "Remapped". It has to stay in AudioInput's namespace for
// that lookup to find it.
void PrintTo(const AudioInput& input, std::ostream* out)
{
    *out << input.id << " " << input.uid.toStdString() << " \"" << input.name.toStdString() << '"';
}

namespace {

class AudioInputsTest : public test::RuntimeTest {
protected:
    AudioInputsTest()
    {
        // Each source left out of the list has one reason for it: 1 is a monitor, 4 has no uid and
        // 5 has no channels. Source 3 lacks only its description and stays in. The id 9 is not its
        // position, so looking up by index would fail.
        hardware.sourceList = {
            {1, QStringLiteral("alsa_output.speakers.monitor"), QStringLiteral("Monitor of Speakers"), 2, true},
            {2, QStringLiteral("alsa_input.builtin"), QStringLiteral("Built-in Microphone"), 2, false},
            {3, QStringLiteral("usb_input.nameless"), QString(), 1, false},
            {4, QString(), QStringLiteral("No name"), 1, false},
            {5, QStringLiteral("null_input.silent"), QStringLiteral("No channels"), 0, false},
            {9, QStringLiteral("remap_input.mono"), QStringLiteral("Remapped"), 1, false},
        };
        hardware.defaultSource = 9;
    }

    test::FakeAudioHardware hardware;
};

TEST_F(AudioInputsTest, listsSourcesWithChannelsAndAUidThatAreNotMonitorsInTheServersOrder)
{
    // The input without a description takes its uid as its name.
    const QList<AudioInput> expected{
        {2, QStringLiteral("alsa_input.builtin"), QStringLiteral("Built-in Microphone")},
        {3, QStringLiteral("usb_input.nameless"), QStringLiteral("usb_input.nameless")},
        {9, QStringLiteral("remap_input.mono"), QStringLiteral("Remapped")},
    };
    EXPECT_EQ(AudioInputs::available(hardware), expected);
}

TEST_F(AudioInputsTest, resolvesTheStoredUidAmongTheInputs)
{
    const QList<AudioInput> inputs = AudioInputs::available(hardware);
    struct Case {
        const char* name;
        std::optional<QString> uid;
        MicrophoneChoice choice;
    };
    // A stored uid that matches no input gives missing and not systemDefault, so the two stay
    // distinguishable. The match is exact, including upper and lower case.
    const Case cases[] = {
        {"nothing stored", std::nullopt, MicrophoneChoice::systemDefault},
        {"a connected input", QStringLiteral("usb_input.nameless"), MicrophoneChoice::makeDevice(3)},
        {"unplugged", QStringLiteral("usb_input.gone"), MicrophoneChoice::missing},
        {"differs only in case", QStringLiteral("ALSA_INPUT.BUILTIN"), MicrophoneChoice::missing},
        {"a monitor is never an input", QStringLiteral("alsa_output.speakers.monitor"), MicrophoneChoice::missing},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(AudioInputs::resolve(c.uid, inputs) == c.choice) << c.name;
    }
    EXPECT_EQ(MicrophoneChoice::makeDevice(3).deviceID(), 3u);
    EXPECT_EQ(MicrophoneChoice(MicrophoneChoice::missing).deviceID(), std::nullopt);
}

TEST_F(AudioInputsTest, currentResolvesTheSettingsChoice)
{
    InMemoryDefaults defaults;
    Settings settings(defaults);
    settings.setSelectedInputUID(QStringLiteral("remap_input.mono"));
    EXPECT_TRUE(AudioInputs::current(settings, hardware) == MicrophoneChoice::makeDevice(9));
    // Removes source 9, the stored choice. The settings stay as they are, so the changed answer
    // comes from reading the hardware again.
    hardware.sourceList.pop_back();
    EXPECT_TRUE(AudioInputs::current(settings, hardware) == MicrophoneChoice::missing);
}

TEST_F(AudioInputsTest, systemDefaultAndUidLookups)
{
    EXPECT_EQ(AudioInputs::systemDefaultID(hardware), 9u);
    EXPECT_EQ(AudioInputs::systemDefaultUID(hardware), QStringLiteral("remap_input.mono"));
    // uid() also knows sources that are not inputs, such as the monitor; it gives nothing for an
    // empty uid (4) or an unknown id (77).
    EXPECT_EQ(AudioInputs::uid(1, hardware), QStringLiteral("alsa_output.speakers.monitor"));
    EXPECT_EQ(AudioInputs::uid(4, hardware), std::nullopt);
    EXPECT_EQ(AudioInputs::uid(77, hardware), std::nullopt);
    // No default, or a default that is no input: a monitor (a server without a microphone
    // names the speakers' monitor), a source without channels.
    for (const std::optional<std::uint32_t> notAnInput : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1),
                                                          std::optional<std::uint32_t>(5)}) {
        hardware.defaultSource = notAnInput;
        // The 0 only labels the case without a default in the failure message.
        EXPECT_EQ(AudioInputs::systemDefaultID(hardware), std::nullopt) << notAnInput.value_or(0);
        EXPECT_EQ(AudioInputs::systemDefaultUID(hardware), std::nullopt) << notAnInput.value_or(0);
    }
}

TEST_F(AudioInputsTest, watcherCallsOnTheMainActorAndStartingAgainLeavesOneWatch)
{
    AudioDeviceWatcher watcher(hardware);
    int first = 0;
    int second = 0;
    watcher.start([&] { ++first; });
    // Replaces the first closure without a stop in between; the watch count of 1 shows that the
    // earlier watch was given up.
    watcher.start([&] { ++second; });
    EXPECT_EQ(hardware.watchCount(), 1u);
    hardware.announceChange();
    EXPECT_EQ(second, 0) << "called inline instead of on the main actor";
    drain();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    watcher.stop();
    // A second stop must change nothing.
    watcher.stop();
    EXPECT_EQ(hardware.watchCount(), 0u);
    hardware.announceChange();
    drain();
    EXPECT_EQ(second, 1);
}

TEST_F(AudioInputsTest, aDestroyedWatcherNoLongerWatches)
{
    {
        // The inner scope destroys the watcher without a call to stop(), so its destructor alone
        // has to end the watch.
        AudioDeviceWatcher watcher(hardware);
        watcher.start([] {});
    }
    EXPECT_EQ(hardware.watchCount(), 0u);
}

TEST_F(AudioInputsTest, aWatchThatCannotBeRegisteredIsLogged)
{
    test::LogCapture log;
    // Set before start(), which then neither throws nor leaves the watcher watching; the refusal
    // shows in isWatching() and in the log.
    hardware.refuseWatches = true;
    AudioDeviceWatcher watcher(hardware);
    watcher.start([] {});
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("audio error: could not watch audio devices: -1")});
}

} // namespace
} // namespace zelk
