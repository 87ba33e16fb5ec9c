#pragma once

#include <QString>

namespace zelk {

// Text from a speech engine: the whole text recognised in the current dictation so far (a
// consumer replaces what it shows with it), and whether the engine holds it settled.
struct TranscriptionChunk {
    QString text;
    bool isFinal = false;

    friend bool operator==(const TranscriptionChunk&, const TranscriptionChunk&) = default;
};

} // namespace zelk
