#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Runtime/Clock.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Core/AudioInputs.h"
#include "ZELK/Core/DictationState.h"
#include "ZELK/Core/EngineFactory.h"
#include "ZELK/Core/OutputDucker.h"
#include "ZELK/Core/TranscriptionEngine.h"
#include "ZELKDictionary/AppliedCorrection.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelk {

class AudioCapture;
class HotkeyMonitor;
class TextFormatter;
class TextInjector;

// The dictation state machine: arms the push-to-talk key, and on each press and release runs
// one dictation from the microphone through a speech engine to the text inserted into the
// focused application. One per process. Main actor: every member, every signal.
//
// Observable: each of state, transcript, level and usingFallbackMicrophone has its own change
// signal, emitted only when an assignment really changes the value.
//
// A key press starts the microphone at once, so that nothing said from the press on is lost,
// but the dictation shows itself (the state leaves idle, the output is ducked, the start sound
// plays) only once the key has been held alone for kChordWindow, or at its release. Another key
// pressed during the hold makes it a typing chord (AltGr on most European layouts): it is
// dropped silently, audio and all, and records nothing; one that already showed itself is
// cancelled.
class DictationController final : public QObject {
    Q_OBJECT

public:
    using State = DictationState;
    using MicrophoneStatus = std::function<MicrophoneAuthorization()>;
    using MicrophoneSource = std::function<MicrophoneChoice()>;

    // How long a key press waits for another key before it counts as a dictation.
    static constexpr Duration kChordWindow = std::chrono::milliseconds(250);

    // Keeps the collaborators and makes its own key monitor and capture over the layers'
    // factories; arms nothing and touches no device. `makeEngine` comes from whoever builds the
    // controller (the shell passes engineForCurrentSetting); without one, every dictation fails
    // as an engine that cannot start does. Other empty arguments take the defaults: the
    // preference-driven formatter, the audio server's authorization, a new OutputDucker,
    // AudioInputs::current() and TextInjector::shared().
    explicit DictationController(std::shared_ptr<const TextFormatter> formatter = nullptr, EngineFactory makeEngine = {},
                                 MicrophoneStatus microphoneStatus = {}, std::unique_ptr<OutputDucker> ducker = nullptr,
                                 MicrophoneSource microphone = {}, TextInjector* injector = nullptr,
                                 QObject* parent = nullptr);
    // Ends every task of the controller and stops the capture; the tasks notice it is gone.
    ~DictationController() override;

    const State& state() const noexcept { return m_shownState; }
    // The live text of the current dictation; empty when idle.
    const QString& transcript() const noexcept { return m_transcript; }
    // The smoothed microphone level, 0 to 1.
    float level() const noexcept { return m_level; }
    // Whether the chosen microphone was missing when the current dictation began.
    bool usingFallbackMicrophone() const noexcept { return m_usingFallbackMicrophone; }

    // Arms the push-to-talk key from Settings::pushToTalkKey; false when the key tap cannot be
    // made (the closures and the key stay in place for a later call).
    bool activate();
    // Stops the key tap and arms it again; a dictation in progress goes on.
    bool reloadHotkey();
    // For quitting: stops the key tap, cancels the dictation (nothing inserted or recorded),
    // ends every task of the controller and has the ducker give the output level back at once.
    // The returned task ends once the level is back (or the audio system did not confirm it
    // in time); quitting waits for it.
    TaskHandle<void> deactivate();
    // Gives back an output level that an earlier run left silenced.
    void recoverDuckedAudio();
    // Begins a dictation as a key press does, but only from idle.
    void startButtonRecording();
    // Ends the dictation as a key release does.
    void stopButtonRecording();

signals:
    void stateChanged();
    void transcriptChanged();
    void levelChanged();
    void usingFallbackMicrophoneChanged();

private:
    struct Run;
    struct Alive;

    // `byKey`: a key press, which may still turn out to be a typing chord.
    void beginDictation(bool byKey);
    Task<void> chordWindowTask(std::shared_ptr<Run> run);
    // The current dictation, held alone long enough or released, shows itself.
    void show(bool released);
    void typingChord();
    void endDictation();
    void cancelDictation();
    Task<void> startTask(std::shared_ptr<Run> run);
    Task<void> finishingTask(std::shared_ptr<Run> run);
    Task<void> consumeTask(std::shared_ptr<Run> run, AsyncStream<TranscriptionChunk> text);
    Task<void> teardown(std::shared_ptr<Run> run, std::shared_ptr<TranscriptionEngine> startedEngine);
    void startFailed(const std::shared_ptr<Run>& run, std::exception_ptr error);
    // An engine threw where its contract says it does not (a feed, a finish).
    void engineFailed(const std::shared_ptr<Run>& run, std::exception_ptr error);
    void abandon(Run& run);
    void fail(const QString& message);
    void fail(std::exception_ptr error);
    // The finished text could not be inserted: the capsule says so, as for a failed dictation.
    void insertionFailed();
    // The error state with `message`, back to idle after a while.
    void showError(const QString& message);
    void recordRun(Run& run, const QString& text, const QList<AppliedCorrection>& corrections);
    void updateLevel(float level);

    std::shared_ptr<const TextFormatter> activeFormatter() const;
    TextInjector& injector() const;
    bool isCurrent(const Run& run) const noexcept { return &run == m_run.get(); }
    void track(TaskHandle<void> task);
    // An abandoned engine still gets its finish(), in a task nothing waits for.
    void finishInBackground(std::shared_ptr<TranscriptionEngine> engine);

    void setState(const State& state);
    // Publishes the state as the current dictation may show it.
    void publishState();
    void setTranscript(const QString& text);
    void setRunTranscript(Run& run, const QString& text);
    void setLevel(float level);
    void setUsingFallbackMicrophone(bool value);

    State m_state;      // the current dictation's own
    State m_shownState; // what observers see: idle while a key press may still be a chord
    QString m_transcript;
    float m_level = 0;
    bool m_usingFallbackMicrophone = false;
    std::unique_ptr<HotkeyMonitor> m_hotkey;
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<OutputDucker> m_ducker;
    EngineFactory m_makeEngine;
    MicrophoneSource m_microphone;
    std::optional<std::uint32_t> m_holdMicrophone;
    std::shared_ptr<const TextFormatter> m_formatter;
    qint64 m_generation = 0;
    MicrophoneStatus m_microphoneStatus;
    TextInjector* m_injector;
    // What the newest dictation owns: its engine, audio stream, tasks, text and times. A
    // dictation's tasks keep their own, so an older one never touches a newer one's.
    std::shared_ptr<Run> m_run;
    // Every task the controller started, so that deactivation and destruction can end them.
    std::vector<TaskHandle<void>> m_tasks;
    // Level reports and key closures reach the controller only while it exists.
    std::shared_ptr<Alive> m_alive;
};

} // namespace zelk
