#pragma once

#include <mutex>

namespace zelk {

// The transcription library's process-wide state.
class TranscribeLibrary {
public:
    TranscribeLibrary() = delete;

    // Initialises the library's compute backends once per process. Callable from any thread;
    // callers arriving during a first attempt wait for it and see its outcome. Throws the
    // TranscribeError of a failed attempt, after which the next call tries again.
    static void initializeBackends();

private:
    friend struct TranscribeLibraryTestAccess;

    static std::mutex s_mutex;
    static bool s_didInit;
};

} // namespace zelk
