#pragma once

#include "ZELK/Core/TranscriptionEngine.h"

#include <functional>
#include <memory>

namespace zelk {

// Makes a new engine for one dictation. Main actor.
using EngineFactory = std::function<std::shared_ptr<TranscriptionEngine>()>;

// The default engine factory: a new engine for the preference Settings::shared().engine(),
// read at the moment of the call: a NemotronEngine for nemotron, otherwise an
// AppleSpeechEngine for the locale current at that moment. Main actor.
std::shared_ptr<TranscriptionEngine> engineForCurrentSetting();

} // namespace zelk
