#include "Pcre2Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace zelk {

namespace {

const pcre2_code* code(const std::shared_ptr<const void>& compiled)
{
    return static_cast<const pcre2_code*>(compiled.get());
}

} // namespace

Pcre2Regex::Pcre2Regex(const QString& pattern, bool caseInsensitive)
{
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (caseInsensitive)
        options |= PCRE2_CASELESS;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()), options,
                                         &error, &errorOffset, nullptr);
    if (compiled)
        m_code = std::shared_ptr<const void>(compiled, [](const void* c) { pcre2_code_free(static_cast<pcre2_code*>(const_cast<void*>(c))); });
}

QString Pcre2Regex::escape(QStringView text)
{
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0) {
            escaped.append(QStringLiteral("\\x{0}"));
            continue;
        }
        // Only ASCII characters other than letters, digits and "_" carry a meaning; a
        // backslash before any of them makes it literal. Other characters are literal already.
        const bool plain = u >= 0x80 || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
        if (!plain)
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

Pcre2Regex::Matcher::Matcher(const Pcre2Regex& regex, QStringView text, Subject subject)
    : m_regex(regex)
    , m_text(text)
{
    if (!regex.isValid()) {
        m_done = true;
        return;
    }
    m_matchData = pcre2_match_data_create(1, nullptr);
    if (!m_matchData)
        m_done = true;
    // One check of the whole text spares PCRE2 a check on every call, once per match.
    if (subject == Subject::validUtf16 || text.isValidUtf16())
        m_options = PCRE2_NO_UTF_CHECK;
}

Pcre2Regex::Matcher::~Matcher()
{
    pcre2_match_data_free(static_cast<pcre2_match_data*>(m_matchData));
}

bool Pcre2Regex::Matcher::next(Span& span)
{
    if (m_done || m_offset > m_text.size())
        return false;
    auto* data = static_cast<pcre2_match_data*>(m_matchData);
    const int rc = pcre2_match(code(m_regex.m_code), reinterpret_cast<PCRE2_SPTR>(m_text.utf16()), PCRE2_SIZE(m_text.size()),
                               PCRE2_SIZE(m_offset), m_options, data, nullptr);
    if (rc < 0) {
        // No match, or a text PCRE2 refuses (invalid UTF-16, a resource limit): no more matches.
        m_done = true;
        return false;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    span.start = qsizetype(ovector[0]);
    span.end = qsizetype(ovector[1]);
    m_offset = span.end;
    if (span.end == span.start) {
        // An empty match would be found again at the same place; step over one character.
        ++m_offset;
        if (m_offset < m_text.size() && m_text.at(m_offset - 1).isHighSurrogate() && m_text.at(m_offset).isLowSurrogate())
            ++m_offset;
    }
    return true;
}

} // namespace zelk
