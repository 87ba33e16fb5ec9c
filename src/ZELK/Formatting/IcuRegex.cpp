/*
 * Wraps ICU's C regular expression functions for replacing matches in a QString. The constructor
 * compiles the pattern; replaceAll() clones it, walks the matches from left to right and joins the
 * untouched stretches with the texts its callback returns. A failure while replacing leaves the
 * remaining text as it was instead of dropping it.
 */
#include "IcuRegex.h"

#include "Platform/Log/Log.h"

#include <unicode/uregex.h>

#include <cstdlib>

namespace zelk {

namespace {

// Both types are 16-bit units, so nothing is converted; the pointer holds only while the string
// lives unmodified.
const UChar* units(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

} // namespace

void IcuRegex::Closer::operator()(URegularExpression* regex) const noexcept
{
    uregex_close(regex);
}

IcuRegex::IcuRegex(const QString& pattern)
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    m_compiled.reset(uregex_open(units(pattern), static_cast<int32_t>(pattern.size()), 0, &parseError, &status));
    if (U_FAILURE(status)) {
        Log::app().error("regular expression %{public}s does not compile: %{public}s", pattern, u_errorName(status));
        std::abort();
    }
}

IcuRegex::~IcuRegex() = default;

QString IcuRegex::replaceAll(const QString& text, const std::function<QString(const Match&)>& replacement) const
{
    UErrorCode status = U_ZERO_ERROR;
    // A URegularExpression holds its match state, so concurrent uses each need their own;
    // a clone shares the compiled pattern and is cheap.
    std::unique_ptr<URegularExpression, Closer> matcher(uregex_clone(m_compiled.get(), &status));
    if (U_FAILURE(status))
        return text;
    // ICU refers to this text without copying it, so it must stay unchanged until the last match
    // is read.
    uregex_setText(matcher.get(), units(text), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return text;

    const bool hasGroup = uregex_groupCount(matcher.get(), &status) >= 1 && U_SUCCESS(status);
    const QStringView whole(text);
    QString result;
    qsizetype kept = 0;
    while (uregex_findNext(matcher.get(), &status) && U_SUCCESS(status)) {
        const int32_t start = uregex_start(matcher.get(), 0, &status);
        const int32_t end = uregex_end(matcher.get(), 0, &status);
        if (U_FAILURE(status))
            break;
        Match match{whole.sliced(start, end - start), {}};
        if (hasGroup) {
            const int32_t groupStart = uregex_start(matcher.get(), 1, &status);
            const int32_t groupEnd = uregex_end(matcher.get(), 1, &status);
            // The start is -1 when the group took no part in the match; group1 then stays empty.
            if (U_SUCCESS(status) && groupStart >= 0)
                match.group1 = whole.sliced(groupStart, groupEnd - groupStart);
            // ICU functions do nothing when handed a failed status, so a failed group query would
            // otherwise end the search.
            status = U_ZERO_ERROR;
        }
        result.append(whole.sliced(kept, start - kept));
        result.append(replacement(match));
        // For "[ \t]+" on "a  b" the match spans 1 to 3: "a" and the replacement are appended,
        // `kept` becomes 3, and "b" follows after the loop.
        kept = end;
    }
    if (kept == 0 && result.isEmpty())
        return text;
    result.append(whole.sliced(kept));
    return result;
}

} // namespace zelk
