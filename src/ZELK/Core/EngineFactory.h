#pragma once

#include "ZELK/Core/TranscriptionEngine.h"

#include <functional>
#include <memory>

namespace zelk {

// Makes a new engine for one dictation. Main actor.
using EngineFactory = std::function<std::shared_ptr<TranscriptionEngine>()>;

// The default engine factory: a new engine for the preference Settings::shared().engine(),
// read at the moment of the call: a NemotronEngine for nemotron; for the system engine, what
// the installed system-engine factory makes, none while nothing is installed. Main actor.
std::shared_ptr<TranscriptionEngine> engineForCurrentSetting();

// Installs the factory of the system speech engine (the application, at start-up); an empty
// one removes it. Main actor.
void installSystemEngineFactory(EngineFactory factory);

} // namespace zelk
