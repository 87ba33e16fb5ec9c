/*
 * Looks a locale up among the supported ones by lowercased tag, so "en-us" finds "en-US" and is
 * returned in its own spelling.
 */
#include "SpeechLocaleSupport.h"

#include <QSet>

namespace zelk {

std::optional<Locale> SpeechLocaleSupport::usableLocale(const std::optional<Locale>& match,
                                                        const QList<Locale>& supported)
{
    if (!match)
        return std::nullopt;
    QSet<QString> keys;
    for (const Locale& locale : supported)
        keys.insert(locale.bcp47().toLower());
    if (keys.contains(match->bcp47().toLower()))
        return match;
    return std::nullopt;
}

} // namespace zelk
