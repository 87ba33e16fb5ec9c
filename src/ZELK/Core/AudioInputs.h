#pragma once

#include "Platform/Audio/AudioHardware.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelk {

class Settings;

// One usable input device: its id, its persistent UID and its name (the UID when it has none).
struct AudioInput {
    std::uint32_t id = 0;
    QString uid;
    QString name;

    friend bool operator==(const AudioInput&, const AudioInput&) = default;
};

// The microphone a dictation records from, resolved from the stored choice.
class MicrophoneChoice {
public:
    enum Case {
        device,        // the chosen device, present
        systemDefault, // nothing chosen: the system default input
        missing,       // chosen but not connected: the system default input records instead
    };

    static MicrophoneChoice makeDevice(std::uint32_t id) { return MicrophoneChoice(device, id); }
    MicrophoneChoice(Case value = systemDefault)
        : m_case(value)
    {
    }

    Case value() const noexcept { return m_case; }
    // The device to record from for `device`; none for the two others.
    std::optional<std::uint32_t> deviceID() const
    {
        return m_case == device ? std::optional<std::uint32_t>(m_id) : std::nullopt;
    }

    friend bool operator==(const MicrophoneChoice& a, const MicrophoneChoice& b)
    {
        return a.m_case == b.m_case && (a.m_case != device || a.m_id == b.m_id);
    }

private:
    MicrophoneChoice(Case value, std::uint32_t id)
        : m_case(value)
        , m_id(id)
    {
    }

    Case m_case;
    std::uint32_t m_id = 0;
};

// The queries on input devices. Synchronous and never waiting (the hardware layer answers
// from its view of the audio server). Monitors of outputs are never inputs.
class AudioInputs {
public:
    AudioInputs() = delete;

    // The usable inputs in the system's order: sources with input channels that are not
    // monitors and have a UID; named by their description, else by their UID.
    static QList<AudioInput> available(const AudioHardware& hardware = AudioHardware::shared());
    // The stored choice among available(). Main actor (reads the preferences).
    static MicrophoneChoice current();
    static MicrophoneChoice current(const Settings& settings, const AudioHardware& hardware);
    // No UID: systemDefault; the first input with exactly that UID: device; else missing.
    static MicrophoneChoice resolve(const std::optional<QString>& selectedUID, const QList<AudioInput>& inputs);
    // The system default input and its UID; none when there is none, or when the default is
    // not among available() (a monitor).
    static std::optional<std::uint32_t> systemDefaultID(const AudioHardware& hardware = AudioHardware::shared());
    static std::optional<QString> systemDefaultUID(const AudioHardware& hardware = AudioHardware::shared());
    // The UID of any device id; none when no such device exists.
    static std::optional<QString> uid(std::uint32_t id, const AudioHardware& hardware = AudioHardware::shared());
};

// Tells its owner (the microphone picker) when inputs come or go or the default input
// changes. Main actor.
class AudioDeviceWatcher {
public:
    explicit AudioDeviceWatcher(AudioHardware& hardware = AudioHardware::shared());
    // Stops watching: the closure may hold its owner, which is going away too.
    ~AudioDeviceWatcher();
    AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
    AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;

    // Stops any earlier watch, then calls `onChange` on the main actor after every change.
    void start(std::function<void()> onChange);
    // Stops watching; nothing when idle.
    void stop();

    bool isWatching() const noexcept { return !m_registered.empty(); }

private:
    AudioHardware& m_hardware;
    std::vector<AudioHardware::WatchId> m_registered;
};

} // namespace zelk
