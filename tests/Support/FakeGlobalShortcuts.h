/*
 * Plays the desktop's side of global shortcuts: the test changes the state, trigger text and key
 * position, and listeners get the matching signals. Requests to bind or configure are only
 * counted, so the state stays as it was until the test calls setState().
 */
#pragma once

#include "Platform/GlobalShortcuts/GlobalShortcuts.h"

namespace zelk::test {

// Global shortcuts whose state the test sets; counts what was asked of the desktop.
class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    State state() const override { return m_state; }
    QString triggerDescription() const override { return m_trigger; }
    bool canConfigure() const override { return m_canConfigure; }
    void configure() override { ++configureCalls; }
    void bind() override { ++bindCalls; }
    bool isHeld() const override { return m_held; }

    void setState(State state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit stateChanged();
    }
    void setTriggerDescription(const QString& trigger)
    {
        if (trigger == m_trigger)
            return;
        m_trigger = trigger;
        emit triggerDescriptionChanged();
    }
    // Emits nothing, so a reader sees the new value only when it next asks.
    void setCanConfigure(bool canConfigure) { m_canConfigure = canConfigure; }
    void press()
    {
        // Keeps presses and releases paired: press, press, release emits pressed once and released
        // once.
        if (m_held)
            return;
        m_held = true;
        emit pressed();
    }
    void release()
    {
        if (!m_held)
            return;
        m_held = false;
        emit released();
    }

    int configureCalls = 0;
    int bindCalls = 0;

private:
    State m_state = State::unavailable;
    QString m_trigger;
    bool m_canConfigure = false;
    bool m_held = false;
};

} // namespace zelk::test
