#pragma once

#include "Platform/Audio/AudioBuffer.h"

namespace zelk {

// One buffer of audio on its way into an analyzer.
struct AnalyzerInput {
    explicit AnalyzerInput(AudioBuffer buffer)
        : buffer(std::move(buffer))
    {
    }

    AudioBuffer buffer;
};

} // namespace zelk
