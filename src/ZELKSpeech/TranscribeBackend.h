#pragma once

#include "CTranscribe/transcribe.h"

namespace zelk {

// The compute backend asked for when a model is opened.
enum class TranscribeBackend { auto_, cpu, metal };

// The backend's value for the library's load parameters.
constexpr transcribe_backend_request request(TranscribeBackend backend) noexcept
{
    switch (backend) {
    case TranscribeBackend::cpu:
        return 1;
    case TranscribeBackend::metal:
        return 2;
    case TranscribeBackend::auto_:
        break;
    }
    return 0;
}

} // namespace zelk
