/*
 * Turns locale names from callers or the environment into language tags and codes through ICU. An
 * identifier is kept as given; each derived form first passes through icuId(), so tags and ICU ids
 * share one path. Names ICU cannot convert fall back to the input or to no value.
 */
#include "Locale.h"

#include <QRegularExpression>

#include <unicode/uloc.h>

#include <array>

namespace zelk {

namespace {

// The ICU form of `identifier`: tags go through the BCP-47 parser, ICU ids stay as they are.
QByteArray icuId(const QString& identifier)
{
    const QByteArray utf8 = identifier.toUtf8();
    if (!utf8.contains('-'))
        return utf8;
    std::array<char, ULOC_FULLNAME_CAPACITY + 1> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    int32_t parsed = 0;
    const int32_t length = uloc_forLanguageTag(utf8.constData(), buffer.data(), ULOC_FULLNAME_CAPACITY, &parsed, &status);
    // The not-terminated status is a warning, so U_FAILURE misses it; it means the result filled
    // the whole capacity, and it is treated as a failure here.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return utf8;
    return QByteArray(buffer.data(), length);
}

} // namespace

Locale::Locale(QString identifier)
    : m_identifier(std::move(identifier))
{
}

QString Locale::bcp47() const
{
    const QByteArray id = icuId(m_identifier);
    std::array<char, ULOC_FULLNAME_CAPACITY + 1> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    // Non-strict mode: ICU leaves out parts it cannot express in a tag instead of failing.
    const int32_t length = uloc_toLanguageTag(id.constData(), buffer.data(), ULOC_FULLNAME_CAPACITY, false, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return m_identifier;
    return QString::fromLatin1(buffer.data(), length);
}

std::optional<QString> Locale::languageCode() const
{
    const QByteArray id = icuId(m_identifier);
    std::array<char, ULOC_LANG_CAPACITY + 1> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLanguage(id.constData(), buffer.data(), ULOC_LANG_CAPACITY, &status);
    // ICU reports a missing language as an empty string with no error, hence the length test.
    if (U_FAILURE(status) || length <= 0 || status == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    return QString::fromLatin1(buffer.data(), length).toLower();
}

Locale Locale::current()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return fromPosix(value);
    }
    return fromPosix(QString());
}

Locale Locale::fromPosix(const QString& name)
{
    QString base = name;
    // Cutting comes before the comparison below, so that "C.UTF-8" is already "C" when tested.
    const qsizetype cut = base.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        base.truncate(cut);
    if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX"))
        return Locale(QStringLiteral("en_US"));
    return Locale(base);
}

} // namespace zelk
