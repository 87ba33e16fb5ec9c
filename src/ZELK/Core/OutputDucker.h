#pragma once

#include "Platform/Defaults/Defaults.h"
#include "Runtime/Clock.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Core/AudioOutput.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelk {

// Silences the output while a dictation records and gives the level back afterwards: with a
// fade, or, for volume controls the device moved meanwhile, as they come back or at the
// latest after `giveUpAfter`. A recovery record in the defaults lets the next run give back a
// level that a run ending mid-hold left silenced. Main actor: the public operations return at
// once, the rest happens in the ducker's own main-actor tasks (the recheck loop and the fade).
class OutputDucker {
public:
    using Device = std::uint32_t;

    // One silenced set of controls and the level owed to it.
    struct Taken {
        Device device = 0;
        std::vector<std::uint32_t> controls;
        float volume = 0;

        friend bool operator==(const Taken&, const Taken&) = default;
    };

    // The keys of the recovery record.
    struct Keys {
        static QString duckedDevice() { return QStringLiteral("duckedDevice"); }
        static QString duckedVolume() { return QStringLiteral("duckedVolume"); }
        // The device's stable name: ids change when the audio system restarts.
        static QString duckedDeviceName() { return QStringLiteral("duckedDeviceName"); }
    };

    // A level at or below this counts as silent.
    static constexpr float silent = 0.01f;
    // How long quitting waits for the audio system to confirm the level given back.
    static constexpr Duration kQuitConfirmation = std::chrono::milliseconds(500);

    explicit OutputDucker(std::shared_ptr<AudioOutput> output = nullptr, Defaults& defaults = Defaults::standard(),
                          Duration fadeIn = std::chrono::milliseconds(250),
                          Duration recheck = std::chrono::milliseconds(150),
                          Duration giveUpAfter = std::chrono::seconds(30));
    // Cancels nothing and restores nothing; the running tasks notice it is gone.
    ~OutputDucker();
    OutputDucker(const OutputDucker&) = delete;
    OutputDucker& operator=(const OutputDucker&) = delete;

    // Silences the current output when something plays on it above `silent`; the record is
    // written and the controls are at 0 before it returns. Nothing while a device is held.
    void duck();
    // Gives the held device back (fading up over fadeIn); nothing when nothing is held.
    void restore();
    // Undoes a silencing left by a previous run: the record is removed at once; the level is
    // set back once the output's reads reflect the audio system, when the same device (by
    // name, when the record has one) is still silent.
    void recoverFromPreviousRun();
    // For quitting: gives every owed level back at once, without a fade, and removes the
    // record once the audio system has confirmed the writes (waiting at most
    // kQuitConfirmation); without that confirmation the record stays for the next run.
    Task<void> restoreForQuit();

    // from + (to - from) * i / count for i = 1...count, in single precision. count >= 1.
    static std::vector<float> fadeSteps(float from, float to, int count);

    const std::vector<Taken>& taken() const noexcept { return m_taken; }
    std::optional<Device> holdDevice() const noexcept { return m_holdDevice; }

private:
    void silenceLiveControls(Device device, float owing);
    void startRechecking();
    bool recheck(Clock::Instant now);
    void handBackWhateverControlsAreLive();
    void finish();
    void fadeUp(float target, Device device);
    void surrender();
    void forgetPreviousRun();
    bool isStillSilent(Device device) const;
    const Taken* firstTaken(Device device) const;
    bool hasTaken(Device device, const std::vector<std::uint32_t>& controls) const;

    std::shared_ptr<AudioOutput> m_output;
    Defaults& m_defaults;
    Duration m_fadeIn;
    std::vector<Taken> m_taken;
    std::optional<Device> m_holdDevice;
    std::optional<Clock::Instant> m_giveUpAt;
    TaskHandle<void> m_recheckTask;
    TaskHandle<void> m_fade;
    std::optional<float> m_fadeTarget;
    Device m_fadeDevice = 0;
    Duration m_recheck;
    Duration m_giveUpAfter;
    // The tasks hold the ducker weakly through this.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace zelk
