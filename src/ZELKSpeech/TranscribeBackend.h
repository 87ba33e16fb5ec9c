#pragma once

#include "CTranscribe/transcribe.h"

#include <cstddef>
#include <functional>

namespace zelk {

// The compute backend asked for when a model is opened: TranscribeBackend::auto_, ::cpu or
// ::metal. Compared and hashed by case.
class TranscribeBackend {
public:
    enum Case { auto_, cpu, metal };

    constexpr TranscribeBackend(Case value) noexcept
        : m_case(value)
    {
    }

    constexpr Case value() const noexcept { return m_case; }

    // The backend's value for the library's load parameters.
    constexpr transcribe_backend_request request() const noexcept
    {
        switch (m_case) {
        case cpu:
            return 1;
        case metal:
            return 2;
        case auto_:
            break;
        }
        return 0;
    }

    friend constexpr bool operator==(TranscribeBackend, TranscribeBackend) = default;

private:
    Case m_case;
};

} // namespace zelk

template <>
struct std::hash<zelk::TranscribeBackend> {
    std::size_t operator()(zelk::TranscribeBackend backend) const noexcept
    {
        return std::hash<int>()(static_cast<int>(backend.value()));
    }
};
