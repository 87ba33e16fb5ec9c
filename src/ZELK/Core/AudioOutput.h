#pragma once

#include "Runtime/Task.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelk {

// The system's audio output as the output ducker drives it. A device is a non-zero id, a
// volume control an element number (0 the whole device, 1 and 2 the first two channels), a
// level 0 (silent) to 1 (full; above 1 for an amplified output). Main actor.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // The default output device, if any.
    virtual std::optional<std::uint32_t> currentDevice() const = 0;
    // Whether anything plays on the device.
    virtual bool isPlaying(std::uint32_t device) const = 0;
    // The volume controls that can be set, in order; empty when there are none.
    virtual std::vector<std::uint32_t> volumeControls(std::uint32_t device) const = 0;
    // The device's level, or none when it cannot be read.
    virtual std::optional<float> volume(std::uint32_t device) const = 0;
    // Sets the level on every control; fire and forget.
    virtual void setVolume(float level, std::uint32_t device) = 0;

    // The device's stable name (kept across restarts of the audio system, unlike its id).
    virtual std::optional<QString> deviceName(std::uint32_t device) const = 0;
    // The id the device named `name` has now; none when there is no such device.
    virtual std::optional<std::uint32_t> deviceNamed(const QString& name) const = 0;
    // Ends once the audio system has applied every write made before. Throws when it cannot
    // confirm, and CancellationError when its task is cancelled first.
    virtual Task<void> confirmWrites() = 0;
    // Ends once the reads reflect the audio system (they answer "nothing" before); while the
    // audio system is away it waits for it, however long. Throws CancellationError when its
    // task is cancelled first.
    virtual Task<void> ready() = 0;
};

} // namespace zelk
