#pragma once

#include "ZELK/UI/Capsule/HUDView.h"

#include <QObject>

namespace zelk {

// Shows `controller`'s dictation in `view` now and after every change: any QObject with the
// getters state() (DictationState), transcript() (QString), level() (float) and
// usingFallbackMicrophone() (bool) and the matching no-argument change signals. The
// connections end with either object.
template <typename Controller>
void bindHUDView(HUDView& view, const Controller& controller)
{
    const auto state = [&view, &controller] { view.setState(controller.state()); };
    const auto transcript = [&view, &controller] { view.setTranscript(controller.transcript()); };
    const auto level = [&view, &controller] { view.setLevel(controller.level()); };
    const auto fallback = [&view, &controller] { view.setUsingFallbackMicrophone(controller.usingFallbackMicrophone()); };
    QObject::connect(&controller, &Controller::stateChanged, &view, state);
    QObject::connect(&controller, &Controller::transcriptChanged, &view, transcript);
    QObject::connect(&controller, &Controller::levelChanged, &view, level);
    QObject::connect(&controller, &Controller::usingFallbackMicrophoneChanged, &view, fallback);
    fallback();
    transcript();
    level();
    state();
}

} // namespace zelk
