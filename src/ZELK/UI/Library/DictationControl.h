#pragma once

#include "ZELK/Core/DictationState.h"

#include <QObject>

namespace zelk {

// What the main window reads of the dictation controller and asks of it. Main actor.
class DictationControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual DictationState state() const = 0;
    // Starts a dictation as a key press does, only from idle; otherwise nothing.
    virtual void startButtonRecording() = 0;
    // Ends the dictation as a key release does, only one that is active and not finishing.
    virtual void stopButtonRecording() = 0;

signals:
    void stateChanged();
};

// The dictation controller seen through DictationControl: any class with state(),
// startButtonRecording(), stopButtonRecording() and a no-argument stateChanged() signal.
// Holds the controller by reference; the controller outlives it.
template <typename Controller>
class DictationControlOf final : public DictationControl {
public:
    explicit DictationControlOf(Controller& controller, QObject* parent = nullptr)
        : DictationControl(parent)
        , m_controller(controller)
    {
        connect(&controller, &Controller::stateChanged, this, &DictationControl::stateChanged);
    }

    DictationState state() const override { return m_controller.state(); }
    void startButtonRecording() override { m_controller.startButtonRecording(); }
    void stopButtonRecording() override { m_controller.stopButtonRecording(); }

private:
    Controller& m_controller;
};

} // namespace zelk
