/*
 * Holds values that a test sets and that observers read back through getters after a Qt change
 * signal. The signals carry no arguments, so each setter stores the new value before emitting, and
 * a directly connected slot already reads the new one.
 */
#pragma once

#include "ZELK/Core/DictationState.h"

#include <QObject>
#include <QString>

namespace zelk::test {

// The dictation controller's observable surface and nothing else: four values whose setters
// emit their change signal only when the value changes. Main thread.
class FakeDictationController final : public QObject {
    Q_OBJECT

public:
    DictationState state() const { return m_state; }
    QString transcript() const { return m_transcript; }
    float level() const { return m_level; }
    bool usingFallbackMicrophone() const { return m_usingFallbackMicrophone; }

    void setState(const DictationState& state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit stateChanged();
    }
    void setTranscript(const QString& transcript)
    {
        if (transcript == m_transcript)
            return;
        m_transcript = transcript;
        emit transcriptChanged();
    }
    void setLevel(float level)
    {
        // Exact comparison without a tolerance: from the initial 0, setLevel(0) is silent, while
        // setLevel(0.5) called twice emits once.
        if (level == m_level)
            return;
        m_level = level;
        emit levelChanged();
    }
    void setUsingFallbackMicrophone(bool usingFallback)
    {
        if (usingFallback == m_usingFallbackMicrophone)
            return;
        m_usingFallbackMicrophone = usingFallback;
        emit usingFallbackMicrophoneChanged();
    }

signals:
    void stateChanged();
    void transcriptChanged();
    void levelChanged();
    void usingFallbackMicrophoneChanged();

private:
    DictationState m_state;
    QString m_transcript;
    float m_level = 0;
    // Starts false, so a test must set it to true before setting it to false can emit anything.
    bool m_usingFallbackMicrophone = false;
};

} // namespace zelk::test
