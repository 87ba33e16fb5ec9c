#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "ZELK/Core/AudioOutput.h"

namespace zelk {

// The default output of the audio server. A sink with a volume has the one control [0]; a
// sink without one is driven through its mute (a level at most 0.01 mutes it, a muted sink
// reads 0 and an unmuted one 1). A level above 1 is read and written as it is, so that an
// amplified sink is given back unchanged; a level below 0 is written as 0. Nothing is cached
// here: every call asks the hardware layer anew.
class SystemAudioOutput final : public AudioOutput {
public:
    explicit SystemAudioOutput(AudioHardware& hardware = AudioHardware::shared());

    std::optional<std::uint32_t> currentDevice() const override;
    bool isPlaying(std::uint32_t device) const override;
    std::vector<std::uint32_t> volumeControls(std::uint32_t device) const override;
    std::optional<float> volume(std::uint32_t device) const override;
    void setVolume(float level, std::uint32_t device) override;
    std::optional<QString> deviceName(std::uint32_t device) const override;
    std::optional<std::uint32_t> deviceNamed(const QString& name) const override;
    Task<void> confirmWrites() override;
    Task<void> ready() override;

private:
    AudioHardware& m_hardware;
};

} // namespace zelk
