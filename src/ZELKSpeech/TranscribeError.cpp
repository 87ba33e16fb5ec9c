#include "TranscribeError.h"

namespace zelk {

TranscribeError::TranscribeError(std::int32_t status, QString context)
    : m_status(status)
    , m_context(std::move(context))
{
    // The library promises a text for every 32-bit value, so the description is complete even
    // for -1 and for values the library does not define.
    const char* statusText = transcribe_status_string(static_cast<transcribe_status>(m_status));
    m_description = m_context + QStringLiteral(": ") + QString::fromUtf8(statusText);
    m_descriptionUtf8 = m_description.toUtf8();
}

void TranscribeError::check(transcribe_status status, const QString& context)
{
    if (status == 0)
        return;
    throw TranscribeError(static_cast<std::int32_t>(status), context);
}

} // namespace zelk
