#pragma once

#include "Platform/EventTap/EventTap.h"
#include "Platform/Workspace/Workspace.h"
#include "ZELK/Settings/PushToTalkKey.h"

#include <functional>
#include <memory>
#include <optional>

namespace zelk {

// Everything the tap callback reaches: the chosen key, whether it is held, the tap to restore
// and the two closures. Main thread only.
class HotkeyTapState {
public:
    PushToTalkKey key = PushToTalkKey::rightOption;
    bool isPressed = false;
    // Whether another key went down during the current hold.
    bool isChord = false;
    EventTap* tap = nullptr; // not owned
    // Run on the main actor, in a task of their own, after the event's verdict was given.
    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::function<void()> onChord;

    // Judges one event (its type's raw value, key code and flags); true consumes it. Reports a
    // change of the key's held state once, the first other key of a hold once, and restores a
    // tap the system switched off.
    bool handle(quint32 type, qint64 keyCode, quint64 flags);
};

// Watches the push-to-talk key through a session-wide event tap and reports each change of its
// held state once, through onPress and onRelease on the main actor. A hold during which another
// key goes down is a typing chord (AltGr on most European layouts): onChord runs once, after
// onPress and before onRelease. A screen sleep or a session
// switched away from during a hold counts as the release. Main actor only. Destroying a
// monitor stops it.
class HotkeyMonitor {
public:
    using TapFactory = std::function<std::unique_ptr<EventTap>()>;

    explicit HotkeyMonitor(TapFactory makeTap = &EventTap::make, Workspace& workspace = Workspace::shared());
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    // These take effect with the next event, also while armed (a key change that must hold its
    // events back from other applications needs stop() and start()).
    PushToTalkKey key() const noexcept { return m_state->key; }
    void setKey(PushToTalkKey key) { m_state->key = key; }
    const std::function<void()>& onPress() const noexcept { return m_state->onPress; }
    void setOnPress(std::function<void()> onPress) { m_state->onPress = std::move(onPress); }
    const std::function<void()>& onRelease() const noexcept { return m_state->onRelease; }
    void setOnRelease(std::function<void()> onRelease) { m_state->onRelease = std::move(onRelease); }
    const std::function<void()>& onChord() const noexcept { return m_state->onChord; }
    void setOnChord(std::function<void()> onChord) { m_state->onChord = std::move(onChord); }

    // Whether the key is held as far as the monitor knows.
    bool isPressed() const noexcept { return m_state->isPressed; }

    // Arms the tap for `key` (disarming first); false, with the error logged, when the tap
    // cannot be made.
    bool start();
    // Disarms everything, forgetting a held key without reporting its release. Safe when
    // nothing is armed.
    void stop();

private:
    void observeInterruptions();
    void removeInterruptionObservers();
    void recoverFromInterruption();

    std::unique_ptr<HotkeyTapState> m_state;
    TapFactory m_makeTap;
    Workspace& m_workspace;
    std::unique_ptr<EventTap> m_tap;
    std::optional<Workspace::ObserverToken> m_sleepObserver;
    std::optional<Workspace::ObserverToken> m_sessionResignObserver;
    // Observer blocks reach the monitor only while it exists.
    std::shared_ptr<HotkeyMonitor*> m_self;
};

} // namespace zelk
