#pragma once

#include "ZELK/Core/EngineFactory.h"

namespace zelk {

// The default engine factory: a new engine for the preference Settings::shared().engine(),
// read at the moment of the call: a NemotronEngine for nemotron, otherwise an
// AppleSpeechEngine for the locale current at that moment. Main actor.
std::shared_ptr<TranscriptionEngine> engineForCurrentSetting();

} // namespace zelk
