#pragma once

#include "Platform/Audio/AudioBuffer.h"

namespace zelk {

// One captured buffer on its way to a speech engine, already in the format the engine named
// through preferredInputFormat(). Made on the capture thread, read on the engine's executor;
// immutable.
struct AudioChunk {
    explicit AudioChunk(AudioBuffer buffer)
        : buffer(std::move(buffer))
    {
    }

    AudioBuffer buffer;
};

} // namespace zelk
