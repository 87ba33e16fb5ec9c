#pragma once

#include "Platform/Locale/Locale.h"

#include <QList>

#include <optional>

namespace zelk {

// The rule that decides whether a locale the speech engine named as equivalent is one it
// supports.
class SpeechLocaleSupport {
public:
    SpeechLocaleSupport() = delete;

    // `match` itself (the value passed in) when its BCP-47 form equals that of a member of
    // `supported` ignoring letter case; otherwise none. No other normalisation: a bare
    // language does not match a tag with a region, and extensions take part. Pure; any thread.
    static std::optional<Locale> usableLocale(const std::optional<Locale>& match, const QList<Locale>& supported);
};

} // namespace zelk
