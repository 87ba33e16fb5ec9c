/*
 * Builds the errors that carry data and turns an error into text: errorDescription() in the
 * current language for the user, what() as a fixed name. Cases without a locale pass an empty one,
 * because the detail is the constructor's third argument.
 */
#include "TranscriptionError.h"

#include "ZELKStrings/CurrentStrings.h"

namespace zelk {

TranscriptionError TranscriptionError::localeUnsupported(Locale locale)
{
    return TranscriptionError(Case::localeUnsupported, std::move(locale));
}

TranscriptionError TranscriptionError::modelInstallFailed(QString reason)
{
    return TranscriptionError(Case::modelInstallFailed, Locale(), std::move(reason));
}

TranscriptionError TranscriptionError::engineUnavailable(QString message)
{
    return TranscriptionError(Case::engineUnavailable, Locale(), std::move(message));
}

QString TranscriptionError::errorDescription() const
{
    // Its message is already finished, so the string table is not read for it.
    if (m_case == Case::engineUnavailable)
        return m_detail;
    // One copy of the table serves the whole text, even if the language changes meanwhile.
    const Strings strings = CurrentStrings::value();
    switch (m_case) {
    case Case::localeUnsupported: {
        // A locale without a language code is looked up by its whole identifier instead.
        const QString code = m_locale.languageCode().value_or(m_locale.identifier());
        return strings.errors.localeUnsupported(strings.languageName(code));
    }
    case Case::modelInstallFailed:
        return strings.errors.modelInstallFailed(m_detail);
    case Case::appleUnavailable:
        return strings.errors.appleUnavailable;
    case Case::noAudioFormat:
        return strings.errors.noAudioFormat;
    case Case::noMicrophone:
        return strings.errors.noMicrophone;
    // Already answered before the switch; listed so that the switch names every case.
    case Case::engineUnavailable:
        break;
    }
    return m_detail;
}

const char* TranscriptionError::what() const noexcept
{
    // String literals outlive the error and need no allocation, which suits noexcept.
    switch (m_case) {
    case Case::localeUnsupported:
        return "TranscriptionError.localeUnsupported";
    case Case::modelInstallFailed:
        return "TranscriptionError.modelInstallFailed";
    case Case::engineUnavailable:
        return "TranscriptionError.engineUnavailable";
    case Case::appleUnavailable:
        return "TranscriptionError.appleUnavailable";
    case Case::noAudioFormat:
        return "TranscriptionError.noAudioFormat";
    case Case::noMicrophone:
        return "TranscriptionError.noMicrophone";
    }
    return "TranscriptionError";
}

} // namespace zelk
