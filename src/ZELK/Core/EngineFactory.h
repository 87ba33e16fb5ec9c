#pragma once

#include "ZELK/Core/TranscriptionEngine.h"

#include <functional>
#include <memory>

namespace zelk {

// Makes a new engine for one dictation. Main actor. The application shell hands the controller
// the default one, which knows the installed engines.
using EngineFactory = std::function<std::shared_ptr<TranscriptionEngine>()>;

} // namespace zelk
