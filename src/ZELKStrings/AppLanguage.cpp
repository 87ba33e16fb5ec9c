/*
 * Converts the language choice to and from its raw text and settles it to Russian or English. An
 * explicit choice wins; the system choice walks a list of preferred tags, which
 * systemPreferredLanguages() supplies in the hyphenated form that resolved() can split.
 */
#include "ZELKStrings/AppLanguage.h"

#include <QLocale>

namespace zelk {

// The comparison is exact, including case: "ru" is found, "RU" gives none.
std::optional<AppLanguage> AppLanguage::fromRawValue(QStringView raw)
{
    for (const Case value : allCases()) {
        if (raw == AppLanguage(value).rawValue())
            return AppLanguage(value);
    }
    return std::nullopt;
}

QString AppLanguage::rawValue() const
{
    switch (m_value) {
    case system:
        return QStringLiteral("system");
    case ru:
        return QStringLiteral("ru");
    case en:
        return QStringLiteral("en");
    }
    // Reaching this is undefined behaviour, so a new case needs its own branch in each switch.
    Q_UNREACHABLE();
}

QString AppLanguage::displayName() const
{
    switch (m_value) {
    case system:
        return QStringLiteral("Auto");
    case ru:
        return QStringLiteral("Русский");
    case en:
        return QStringLiteral("English");
    }
    Q_UNREACHABLE();
}

AppLanguage::Resolved AppLanguage::resolved(const QStringList& preferredLanguages) const
{
    switch (m_value) {
    case ru:
        return Resolved::ru;
    case en:
        return Resolved::en;
    case system:
        break;
    }
    // List order decides: "de-DE", "ru-RU", "en-US" gives Russian, because German is passed over.
    for (const QString& entry : preferredLanguages) {
        // Only "-" separates the parts, and empty pieces do not count: "-ru" is Russian,
        // "ru_RU" is not.
        const QStringList pieces = entry.split(u'-', Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            continue;
        if (pieces.first() == u"ru")
            return Resolved::ru;
        if (pieces.first() == u"en")
            return Resolved::en;
    }
    // English is also the answer for an empty list.
    return Resolved::en;
}

QStringList AppLanguage::systemPreferredLanguages()
{
    return languageTags(QLocale::system().uiLanguages());
}

QStringList AppLanguage::languageTags(const QStringList& tags)
{
    QStringList result;
    result.reserve(tags.size());
    for (const QString& tag : tags) {
        qsizetype end = tag.size();
        // Cuts at whichever stop comes first: "ru_RU.UTF-8" ends at 5 and becomes "ru-RU".
        for (const char16_t stop : {u'.', u'@'}) {
            const qsizetype at = tag.indexOf(QChar(stop));
            if (at >= 0 && at < end)
                end = at;
        }
        QString converted = tag.left(end);
        converted.replace(u'_', u'-');
        result.append(converted);
    }
    return result;
}

QString rawValue(AppLanguage::Resolved language)
{
    switch (language) {
    case AppLanguage::Resolved::ru:
        return QStringLiteral("ru");
    case AppLanguage::Resolved::en:
        return QStringLiteral("en");
    }
    Q_UNREACHABLE();
}

} // namespace zelk
