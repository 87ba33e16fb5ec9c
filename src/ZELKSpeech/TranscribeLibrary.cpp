#include "TranscribeLibrary.h"

#include "TranscribeError.h"

#include "CTranscribe/transcribe.h"

namespace zelk {

std::mutex TranscribeLibrary::s_mutex;
bool TranscribeLibrary::s_didInit = false;

void TranscribeLibrary::initializeBackends()
{
    // The library call runs under the lock so that concurrent first callers make one call and
    // then see its outcome.
    std::lock_guard lock(s_mutex);
    if (s_didInit)
        return;
    TranscribeError::check(transcribe_init_backends_default(), QStringLiteral("initializing transcribe.cpp backends"));
    s_didInit = true;
}

} // namespace zelk
