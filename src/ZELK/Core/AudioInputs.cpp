/*
 * Turns the hardware layer's source list into usable microphones and matches the stored choice and
 * the system default against it. Both go through available(), so a monitor can be neither resolved
 * by current() nor reported as the default. Nothing is cached between queries. The watcher keeps
 * the id of its registration, which must be given back to end the watch.
 */
#include "AudioInputs.h"

#include "Platform/Log/Log.h"
#include "ZELK/Settings/Settings.h"

namespace zelk {

QList<AudioInput> AudioInputs::available(const AudioHardware& hardware)
{
    QList<AudioInput> inputs;
    for (const AudioSourceInfo& source : hardware.sources()) {
        if (source.channelCount == 0 || source.isMonitor || source.name.isEmpty())
            continue;
        inputs.append(AudioInput{source.id, source.name, source.description.isEmpty() ? source.name : source.description});
    }
    return inputs;
}

MicrophoneChoice AudioInputs::current()
{
    return current(Settings::shared(), AudioHardware::shared());
}

MicrophoneChoice AudioInputs::current(const Settings& settings, const AudioHardware& hardware)
{
    return resolve(settings.selectedInputUID(), available(hardware));
}

// The stored UID yields the id the device has now: "mic-a" with an input {7, "mic-a"} gives device
// 7, with an empty list missing.
MicrophoneChoice AudioInputs::resolve(const std::optional<QString>& selectedUID, const QList<AudioInput>& inputs)
{
    if (!selectedUID)
        return MicrophoneChoice::systemDefault;
    for (const AudioInput& input : inputs) {
        if (input.uid == *selectedUID)
            return MicrophoneChoice::makeDevice(input.id);
    }
    return MicrophoneChoice::missing;
}

std::optional<std::uint32_t> AudioInputs::systemDefaultID(const AudioHardware& hardware)
{
    const auto id = hardware.defaultSourceID();
    // Id 0 counts as no default, like an absent one.
    if (!id || *id == 0)
        return std::nullopt;
    // Without a microphone the server names a monitor (what a sink plays) as its default
    // source: that is no input.
    for (const AudioInput& input : available(hardware)) {
        if (input.id == *id)
            return id;
    }
    return std::nullopt;
}

std::optional<QString> AudioInputs::systemDefaultUID(const AudioHardware& hardware)
{
    const auto id = systemDefaultID(hardware);
    if (!id)
        return std::nullopt;
    return uid(*id, hardware);
}

// Searches the unfiltered sources, so a monitor's id yields its name too; an unnamed source yields
// none.
std::optional<QString> AudioInputs::uid(std::uint32_t id, const AudioHardware& hardware)
{
    for (const AudioSourceInfo& source : hardware.sources()) {
        if (source.id == id && !source.name.isEmpty())
            return source.name;
    }
    return std::nullopt;
}

AudioDeviceWatcher::AudioDeviceWatcher(AudioHardware& hardware)
    : m_hardware(hardware)
{
}

AudioDeviceWatcher::~AudioDeviceWatcher()
{
    stop();
}

void AudioDeviceWatcher::start(std::function<void()> onChange)
{
    // Ending the earlier watch first keeps at most one registered; if the new one fails, nothing
    // is watched.
    stop();
    const AudioHardware::WatchId id = m_hardware.watchInputs(std::move(onChange));
    if (id == 0) {
        Log::audio().error("could not watch audio devices: %{public}d", -1);
        return;
    }
    m_registered.push_back(id);
}

void AudioDeviceWatcher::stop()
{
    for (const AudioHardware::WatchId id : m_registered)
        m_hardware.unwatch(id);
    m_registered.clear();
}

} // namespace zelk
