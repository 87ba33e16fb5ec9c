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

    // One silenced set of controls and the level owed to it. The device is held by its name
    // as well: ids change when the audio system restarts, and the id is found anew from the
    // name before every use (0 while no device has that name).
    struct Taken {
        Device device = 0;
        std::vector<std::uint32_t> controls;
        float volume = 0;
        QString name; // empty for a device without one: its id is all there is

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
    // Gives the held device back (fading up over fadeIn); nothing when nothing is held. The
    // record is removed once the audio system confirmed the level given back; a level it did
    // not take (the audio system was lost meanwhile) is owed again, as controls that have not
    // come back are, for at most giveUpAfter.
    void restore();
    // Undoes a silencing left by a previous run, in a task that waits for the audio system
    // however late it comes: the device is found by the record's name (by its id for a record
    // without one), and given its level when it is still silent. The record is removed once
    // that level is confirmed, or when the device is not there or no longer silent; it is left
    // alone once this run has silenced the output itself.
    void recoverFromPreviousRun();
    // For quitting, whatever the ducker is doing: gives every owed level back at once, without
    // a fade, and removes the record once the audio system has confirmed the writes (waiting
    // at most kQuitConfirmation); without that confirmation the record stays for the next run.
    Task<void> restoreForQuit();

    // from + (to - from) * i / count for i = 1...count, in single precision. count >= 1.
    static std::vector<float> fadeSteps(float from, float to, int count);

    const std::vector<Taken>& taken() const noexcept { return m_taken; }
    std::optional<Device> holdDevice() const noexcept { return m_holdDevice; }

private:
    void refreshDevices();
    Device resolved(Device device, const QString& name) const;
    void silenceLiveControls(Device device, float owing);
    Task<void> settleRecord(std::uint64_t record, std::optional<Taken> owedIfLost);
    void writeRecord(Device device, float level, const QString& name);
    void startRechecking();
    bool recheck(Clock::Instant now);
    void handBackWhateverControlsAreLive();
    void finish();
    void fadeUp(float target, const Taken& entry);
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
    QString m_holdName;
    std::optional<Clock::Instant> m_giveUpAt;
    TaskHandle<void> m_recheckTask;
    TaskHandle<void> m_fade;
    std::optional<float> m_fadeTarget;
    Taken m_fadeEntry; // the entry the fade hands back
    TaskHandle<void> m_settle; // confirming the last level given back
    // Whether the stored record is this run's (written by duck(), not yet removed), and which
    // of its records it is.
    bool m_ownRecord = false;
    std::uint64_t m_record = 0;
    Duration m_recheck;
    Duration m_giveUpAfter;
    // The tasks hold the ducker weakly through this.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace zelk
