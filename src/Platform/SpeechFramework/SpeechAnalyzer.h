#pragma once

#include "AnalysisContext.h"
#include "AnalyzerInput.h"
#include "Runtime/AsyncStream.h"
#include "Runtime/Task.h"

namespace zelk {

// Runs a transcriber over a stream of audio and writes its results into the transcriber's
// results. Every member may be called from any executor and resumes the caller on its own;
// calls may overlap (a finish while the start is still running).
class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;

    // Gives the recogniser phrases to prefer. Throws SpeechFrameworkError when it refuses them.
    virtual Task<void> setContext(AnalysisContext context) = 0;

    // Starts the analysis of `input`, which goes on after the call returns, until the input
    // ends. Throws SpeechFrameworkError when the analysis cannot start. After a finalize or a
    // cancel it does nothing.
    virtual Task<void> start(AsyncStream<AnalyzerInput> input) = 0;

    // Waits for the end of the input, analyses what came before it, reports the last words as
    // a final result and ends the transcriber's results. Throws SpeechFrameworkError when
    // finalizing fails; the results then stay open until cancelAndFinishNow().
    virtual Task<void> finalizeAndFinishThroughEndOfInput() = 0;

    // Stops at once: audio not analysed yet is dropped, nothing more is reported and the
    // transcriber's results end. Never throws.
    virtual Task<void> cancelAndFinishNow() = 0;
};

} // namespace zelk
