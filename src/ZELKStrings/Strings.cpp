#include "ZELKStrings/Strings.h"

#include <unicode/uloc.h>
#include <unicode/utypes.h>

#include <vector>

namespace zelk {

Strings Strings::table(AppLanguage::Resolved language)
{
    switch (language) {
    case AppLanguage::Resolved::ru:
        return russian();
    case AppLanguage::Resolved::en:
        return english();
    }
    Q_UNREACHABLE();
}

QString Strings::languageName(const QString& code) const
{
    // ICU names an empty code "Unknown language", and a code with a NUL in it would be
    // read only up to the NUL; neither is a name of the code that was asked about.
    if (code.isEmpty() || code.contains(QChar(u'\0')))
        return code;

    const QByteArray locale = code.toUtf8();
    const QByteArray displayLocale = rawValue(language).toUtf8();
    std::vector<UChar> buffer(64);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getDisplayLanguage(locale.constData(), displayLocale.constData(),
                                             buffer.data(), static_cast<int32_t>(buffer.size()),
                                             &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(static_cast<std::size_t>(length) + 1);
        status = U_ZERO_ERROR;
        length = uloc_getDisplayLanguage(locale.constData(), displayLocale.constData(),
                                         buffer.data(), static_cast<int32_t>(buffer.size()),
                                         &status);
    }
    // Without a name ICU hands the language subtag back (lower-cased) and says it used
    // the default; the caller is owed the code as it was given.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0)
        return code;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

} // namespace zelk
