#pragma once

#include "ZELK/UI/Library/DictationControl.h"

namespace zelk::test {

// A dictation controller seen by the main window: a state set by the test, and counts of the
// button calls it received.
class FakeDictationControl final : public DictationControl {
public:
    DictationState state() const override { return m_state; }
    void startButtonRecording() override { ++starts; }
    void stopButtonRecording() override { ++stops; }

    // Changes the state and tells the observers, as the controller does.
    void setState(const DictationState& state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit stateChanged();
    }
    // Changes the state without telling anyone: what a reader sees only when it asks.
    void setStateUnannounced(const DictationState& state) { m_state = state; }

    int starts = 0;
    int stops = 0;

private:
    DictationState m_state;
};

} // namespace zelk::test
