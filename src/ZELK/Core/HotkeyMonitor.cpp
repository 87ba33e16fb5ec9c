/*
 * Turns raw tap events into press, chord and release closures for one key that is reported through
 * modifier flags. The tap calls hotkeyTapCallback, which passes the event to
 * HotkeyTapState::handle; that updates the hold state and queues the closures as main-actor tasks,
 * while its return value decides whether the event is consumed. HotkeyMonitor owns both tap and
 * state, and listens for screen sleep and session changes so that a hold whose release is not
 * delivered still ends.
 */
#include "HotkeyMonitor.h"

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/TaskHandle.h"

namespace zelk {

namespace {

// Taken by value: the task keeps its own copy, so replacing a handler before the task runs does
// not affect it.
Task<void> callOnMainActor(std::function<void()> closure)
{
    closure();
    co_return;
}

void startTask(const std::function<void()>& closure)
{
    spawn(MainActor::executor(), callOnMainActor(closure));
}

bool hotkeyTapCallback(const TapEvent& event, void* userData)
{
    if (!userData)
        return false;
    return static_cast<HotkeyTapState*>(userData)->handle(event.type, event.keyCode, event.flags);
}

} // namespace

bool HotkeyTapState::handle(quint32 type, qint64 keyCode, quint64 flags)
{
    if (type == TapEventType::tapDisabledByTimeout || type == TapEventType::tapDisabledByUserInput) {
        if (tap)
            tap->setEnabled(true);
        return false;
    }
    if (type == TapEventType::keyDown) {
        // Repeats and further keys in the same hold find isChord set, so onChord is queued once;
        // the flag clears at the next press or release.
        if (isPressed && !isChord) {
            isChord = true;
            if (onChord)
                startTask(onChord);
        }
        return false;
    }
    if (type != TapEventType::flagsChanged || keyCode != key.keyCode())
        return false;
    const bool down = (flags & key.flag()) == key.flag();
    // An event can arrive without a change of this key, so only a difference from isPressed
    // counts. This also ignores a late key-up after recoverFromInterruption() has ended the hold.
    if (down == isPressed)
        return false;
    isPressed = down;
    isChord = false;
    if (down && onPress)
        startTask(onPress);
    else if (!down && onRelease)
        startTask(onRelease);
    return key.shouldConsumeEvent();
}

HotkeyMonitor::HotkeyMonitor(TapFactory makeTap, Workspace& workspace)
    : m_state(std::make_unique<HotkeyTapState>())
    , m_makeTap(std::move(makeTap))
    , m_workspace(workspace)
    , m_self(std::make_shared<HotkeyMonitor*>(this))
{
}

HotkeyMonitor::~HotkeyMonitor()
{
    stop();
}

bool HotkeyMonitor::start()
{
    stop();
    std::unique_ptr<EventTap> tap = m_makeTap();
    const PushToTalkKey key = m_state->key;
    // The tap gets the state's raw address, which stays the same because the state is a heap
    // object of its own. On failure nothing is armed and no observer is registered, as stop() left
    // it.
    if (!tap || !tap->create(key.keyCode(), key.shouldConsumeEvent(), hotkeyTapCallback, m_state.get())) {
        Log::hotkey().error("tapCreate failed - Accessibility permission missing?");
        return false;
    }
    m_tap = std::move(tap);
    m_state->tap = m_tap.get();
    m_tap->setEnabled(true);
    observeInterruptions();
    Log::hotkey().info("listening for %s", key.displayName());
    return true;
}

void HotkeyMonitor::stop()
{
    if (m_state->tap)
        m_state->tap->setEnabled(false);
    // The state does not own the tap, so its pointer is cleared before the tap is destroyed.
    m_state->tap = nullptr;
    m_tap.reset();
    removeInterruptionObservers();
    m_state->isPressed = false;
    m_state->isChord = false;
}

void HotkeyMonitor::observeInterruptions()
{
    auto block = [weak = std::weak_ptr<HotkeyMonitor*>(m_self)] {
        spawn(MainActor::executor(), [weak]() -> Task<void> {
            if (auto self = weak.lock())
                (*self)->recoverFromInterruption();
            co_return;
        });
    };
    m_sleepObserver = m_workspace.addObserver(WorkspaceNotification::screensDidSleep, block);
    m_sessionResignObserver = m_workspace.addObserver(WorkspaceNotification::sessionDidResignActive, block);
}

void HotkeyMonitor::removeInterruptionObservers()
{
    if (m_sleepObserver)
        m_workspace.removeObserver(*m_sleepObserver);
    if (m_sessionResignObserver)
        m_workspace.removeObserver(*m_sessionResignObserver);
    m_sleepObserver.reset();
    m_sessionResignObserver.reset();
}

// Both notifications can arrive for one hold; the second finds isPressed false and returns, so the
// release is reported once. The closure is called directly because this already runs in a
// main-actor task.
void HotkeyMonitor::recoverFromInterruption()
{
    if (!m_state->isPressed)
        return;
    m_state->isPressed = false;
    m_state->isChord = false;
    Log::hotkey().info("recovered from an interrupted hold - the release event never arrived");
    if (m_state->onRelease)
        m_state->onRelease();
}

} // namespace zelk
