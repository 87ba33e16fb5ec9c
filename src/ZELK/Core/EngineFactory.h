#pragma once

#include "ZELK/Core/TranscriptionEngine.h"
#include "ZELK/Support/SpeechEngineChoice.h"

#include <functional>
#include <memory>

namespace zelk {

// Makes a new engine for one dictation. Main actor.
using EngineFactory = std::function<std::shared_ptr<TranscriptionEngine>()>;
// Makes a new engine of the given choice. Main actor.
using EngineMaker = std::function<std::shared_ptr<TranscriptionEngine>(SpeechEngineChoice)>;

// The default engine factory: a new engine for the preference Settings::shared().engine(),
// read at the moment of the call: for apple a new AppleSpeechEngine for the current locale,
// for another choice one made by the installed maker (none while nothing is installed).
// Main actor.
std::shared_ptr<TranscriptionEngine> engineForCurrentSetting();

// Installs the maker that engineForCurrentSetting() asks for choices other than apple (the
// application, at start-up); an empty one removes it. Main actor.
void installEngineMaker(EngineMaker maker);

} // namespace zelk
