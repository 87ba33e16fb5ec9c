#pragma once

#include "CTranscribe/transcribe.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>

namespace zelk {

// The one error through which a failing transcription-library status, or a failure the speech
// module finds by itself (status -1), reaches the rest of the program. Immutable; may cross
// threads freely.
class TranscribeError : public std::exception {
public:
    TranscribeError(std::int32_t status, QString context);

    // The library status, or -1 for a failure without one.
    std::int32_t status() const noexcept { return m_status; }
    // What was being done when the failure happened.
    const QString& context() const noexcept { return m_context; }

    // The context, ": ", then the library's text for the status's 32 bits (-1 arrives with
    // all bits set). This is the text callers log and show.
    const QString& errorDescription() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_descriptionUtf8.constData(); }

    // Returns when `status` is 0; otherwise throws TranscribeError(status, context).
    static void check(transcribe_status status, const QString& context);

private:
    std::int32_t m_status;
    QString m_context;
    QString m_description;
    QByteArray m_descriptionUtf8;
};

} // namespace zelk
