#pragma once

#include "Platform/Audio/AudioFormat.h"
#include "Runtime/AsyncStream.h"
#include "Runtime/Task.h"
#include "ZELK/Core/AudioChunk.h"
#include "ZELK/Core/TranscriptionChunk.h"

#include <optional>

namespace zelk {

// A speech engine, as the dictation controller drives it. Every implementation is an actor:
// it owns a SerialExecutor and each member begins with `co_await hop(executor)`, so its
// operations run one at a time on its own executor while callers resume on theirs.
//
// One instance serves one dictation. The controller calls start() first, then
// preferredInputFormat(), then feed() one chunk at a time from one task, each awaited before
// the next, and finish() at the end. finish() may also come while start() or a feed() is
// still running, and twice; every such call returns normally. There is no cancel: an
// abandoned dictation is ended with finish() like a completed one.
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    // The format in which the engine wants its audio; none when it has no usable format.
    virtual Task<std::optional<AudioFormat>> preferredInputFormat() = 0;

    // Prepares one dictation and gives the stream of its text. Throws (usually a
    // TranscriptionError) when the dictation cannot begin. The stream finishes when the
    // engine is done, or finishes with an error when recognition fails.
    virtual Task<AsyncStream<TranscriptionChunk>> start() = 0;

    // Hands one buffer to the engine; never throws: an engine that cannot use a buffer deals
    // with it itself.
    virtual Task<void> feed(AudioChunk chunk) = 0;

    // Declares the end of the audio: the engine emits its final text and finishes the stream
    // from start() by the time this returns or soon after. Never throws.
    virtual Task<void> finish() = 0;
};

} // namespace zelk
