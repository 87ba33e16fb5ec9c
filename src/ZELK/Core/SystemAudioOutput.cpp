/*
 * Answers volume questions for one output device by asking the hardware layer, and makes a sink
 * without a volume pass for one with two levels. volumeControls() decides for reading and writing
 * alike which way a device is handled, so volume() and setVolume() agree on it.
 */
#include "SystemAudioOutput.h"

#include <algorithm>

namespace zelk {

namespace {
constexpr float kMuteAtOrBelow = 0.01f;
}

SystemAudioOutput::SystemAudioOutput(AudioHardware& hardware)
    : m_hardware(hardware)
{
}

std::optional<std::uint32_t> SystemAudioOutput::currentDevice() const
{
    const auto sink = m_hardware.defaultSinkID();
    // An id of 0 counts as no device, so callers get either a non-zero id or none.
    if (!sink || *sink == 0)
        return std::nullopt;
    return sink;
}

bool SystemAudioOutput::isPlaying(std::uint32_t device) const
{
    return m_hardware.isSinkRunning(device);
}

std::vector<std::uint32_t> SystemAudioOutput::volumeControls(std::uint32_t device) const
{
    if (m_hardware.sinkHasVolume(device))
        return {0};
    return {};
}

std::optional<float> SystemAudioOutput::volume(std::uint32_t device) const
{
    if (!volumeControls(device).empty())
        return m_hardware.sinkVolume(device);
    const auto muted = m_hardware.isSinkMuted(device);
    if (!muted)
        return std::nullopt;
    return *muted ? 0.0f : 1.0f;
}

void SystemAudioOutput::setVolume(float level, std::uint32_t device)
{
    if (volumeControls(device).empty()) {
        // Asks whether a mute state can be read, not whether the sink is muted: a readable
        // "unmuted" passes too. Then 0.01 mutes and 0.5 unmutes.
        if (m_hardware.isSinkMuted(device))
            m_hardware.setSinkMuted(device, level <= kMuteAtOrBelow);
        return;
    }
    m_hardware.setSinkVolume(device, std::max(level, 0.0f));
}

std::optional<QString> SystemAudioOutput::deviceName(std::uint32_t device) const
{
    return m_hardware.sinkName(device);
}

std::optional<std::uint32_t> SystemAudioOutput::deviceNamed(const QString& name) const
{
    return m_hardware.sinkNamed(name);
}

Task<void> SystemAudioOutput::confirmWrites()
{
    return m_hardware.confirmWrites();
}

Task<void> SystemAudioOutput::ready()
{
    return m_hardware.ready();
}

} // namespace zelk
