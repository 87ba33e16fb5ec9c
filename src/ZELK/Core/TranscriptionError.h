#pragma once

#include "Platform/Locale/Locale.h"

#include <QString>

#include <exception>

namespace zelk {

// The failures of a dictation that the user sees as a message in the capsule. Thrown by the
// engines, the capture and the controller; its text is made when asked for, from the current
// string table at that moment.
class TranscriptionError : public std::exception {
public:
    enum class Case {
        localeUnsupported,  // the system engine cannot transcribe the locale
        modelInstallFailed, // installing the system engine's speech model failed; with the reason
        engineUnavailable,  // with a finished message for the user
        appleUnavailable,   // the system speech framework is missing
        noAudioFormat,      // the engine named no input format
        noMicrophone,       // nothing to record through
    };

    static TranscriptionError localeUnsupported(Locale locale);
    static TranscriptionError modelInstallFailed(QString reason);
    static TranscriptionError engineUnavailable(QString message);
    static TranscriptionError appleUnavailable() { return TranscriptionError(Case::appleUnavailable); }
    static TranscriptionError noAudioFormat() { return TranscriptionError(Case::noAudioFormat); }
    static TranscriptionError noMicrophone() { return TranscriptionError(Case::noMicrophone); }

    Case kind() const noexcept { return m_case; }
    // The locale of localeUnsupported; empty for the other cases.
    const Locale& locale() const noexcept { return m_locale; }
    // The reason of modelInstallFailed or the message of engineUnavailable; empty otherwise.
    const QString& detail() const noexcept { return m_detail; }

    // The text for the user, from CurrentStrings read once per call; never empty for the
    // table texts. Any thread.
    QString errorDescription() const;

    // The case's name, for diagnostics only.
    const char* what() const noexcept override;

private:
    explicit TranscriptionError(Case kind, Locale locale = Locale(), QString detail = {})
        : m_case(kind)
        , m_locale(std::move(locale))
        , m_detail(std::move(detail))
    {
    }

    Case m_case;
    Locale m_locale;
    QString m_detail;
};

} // namespace zelk
