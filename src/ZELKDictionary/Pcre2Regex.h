#pragma once

#include <QString>
#include <QStringView>

#include <memory>

namespace zelk {

// A compiled PCRE2 expression over UTF-16 text with Unicode properties (\p{L}, \s and case
// folding read Unicode), without JIT compilation. The dictionary compiles its expressions
// anew for every dictation and runs each over one text of a few hundred words, where JIT
// compilation costs more than ten times what it saves; QRegularExpression in Qt 6 always JIT
// compiles unless a process-wide environment variable says otherwise.
// Copies share the compiled code, which is immutable; matching is safe from any thread.
class Pcre2Regex {
public:
    struct Span {
        qsizetype start = 0;
        qsizetype end = 0;
    };

    // Compiles `pattern` (UTF + UCP, plus caseless when asked). Invalid when it does not
    // compile, including a pattern that is not valid UTF-16.
    Pcre2Regex(const QString& pattern, bool caseInsensitive);

    bool isValid() const { return bool(m_code); }

    // Whether the caller has already found the text to be valid UTF-16 (which spares a check
    // of the whole text on every call into PCRE2).
    enum class Subject { unchecked, validUtf16 };

    // Calls `onMatch` with each non-overlapping match of the whole of `text`, leftmost first.
    // A text that is not valid UTF-16 gives no match.
    template <typename F>
    void forEachMatch(QStringView text, Subject subject, F&& onMatch) const
    {
        Matcher matcher(*this, text, subject);
        for (Span span; matcher.next(span);)
            onMatch(span);
    }

    // Characters with a meaning in the pattern syntax, preceded by a backslash, so that the
    // result matches `text` itself.
    static QString escape(QStringView text);

private:
    class Matcher {
    public:
        Matcher(const Pcre2Regex& regex, QStringView text, Subject subject);
        ~Matcher();
        Matcher(const Matcher&) = delete;
        Matcher& operator=(const Matcher&) = delete;
        bool next(Span& span);

    private:
        const Pcre2Regex& m_regex;
        QStringView m_text;
        void* m_matchData = nullptr;
        qsizetype m_offset = 0;
        unsigned m_options = 0;
        bool m_done = false;
    };

    std::shared_ptr<const void> m_code;
};

} // namespace zelk
