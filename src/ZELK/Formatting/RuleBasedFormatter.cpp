/*
 * Cleans a transcript with a fixed chain of text steps, without a model. format() moves to the
 * shared pool and calls clean(), which passes the text through the steps, each working on the
 * result of the one before. Their order matters: removed fillers and inserted layout marks leave
 * spare spaces for the whitespace step, and capitals and the final full stop need the finished
 * layout. The compiled expressions are shared by all calls and only read.
 */
#include "RuleBasedFormatter.h"

#include "IcuRegex.h"
#include "Runtime/ThreadPool.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <array>
#include <memory>
#include <vector>

namespace zelk {

namespace {

// Hesitation words, removed in this order.
constexpr std::array<const char*, 6> fillers = {"um", "uh", "erm", "uhm", "hmm", "mhm"};

// Holds plain literals so that the table below can be constexpr; Patterns turns them into
// expressions and QStrings.
struct SpokenMark {
    const char* phrase;
    const char* replacement;
};

// Spoken layout commands and what they become, applied in this order.
constexpr std::array<SpokenMark, 4> spokenPunctuation = {{
    {"new paragraph", "\n\n"},
    {"new line", "\n"},
    {"open paren", " ("},
    {"close paren", ") "},
}};

struct Patterns {
    // IcuRegex can be neither copied nor moved, so the vectors hold pointers to the expressions.
    std::vector<std::unique_ptr<IcuRegex>> fillerPatterns;
    std::vector<std::pair<std::unique_ptr<IcuRegex>, QString>> spokenPatterns;
    IcuRegex spacesAndTabs{QStringLiteral("[ \\t]+")};
    IcuRegex spacesBeforeMark{QStringLiteral(" +([,.!?;:])")};
    IcuRegex lineFeedRuns{QStringLiteral("\\n{3,}")};

    Patterns()
    {
        // ICU's \w and \b treat a combining mark as part of the word before it, so «um» with
        // an accent on its last letter is a different word, not the filler.
        for (const char* word : fillers) {
            // The lookbehind keeps "um" inside "album" or straight after an apostrophe, and the
            // closing \b keeps it in "umbrella". A comma right after the filler goes with it, so
            // "um, yes" does not leave a stray comma. The \b also stops "uh" from eating the start
            // of "uhm", whatever the order of the list.
            fillerPatterns.push_back(std::make_unique<IcuRegex>(QStringLiteral("(?i)(?<![\\w'])")
                                                               + QString::fromLatin1(word) + QStringLiteral("\\b,?")));
        }
        for (const SpokenMark& mark : spokenPunctuation) {
            // The word boundaries leave longer words alone: "new lines" is not a command.
            spokenPatterns.emplace_back(std::make_unique<IcuRegex>(QStringLiteral("(?i)\\b") + QString::fromLatin1(mark.phrase)
                                                           + QStringLiteral("\\b")),
                                QString::fromLatin1(mark.replacement));
        }
    }
};

// Compiled on first use, once per process; the initialisation of a function-local static is
// thread-safe.
const Patterns& patterns()
{
    static const Patterns compiled;
    return compiled;
}

char32_t firstCodePoint(QStringView character)
{
    // The zero returned for an empty character is neither a letter nor a number.
    if (character.isEmpty())
        return U'\0';
    if (character.size() > 1 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(character.at(0), character.at(1));
    return character.at(0).unicode();
}

bool isLetter(QStringView character)
{
    return QChar::isLetter(firstCodePoint(character));
}

bool isNumber(QStringView character)
{
    // ICU's numeric type covers more than the decimal digits: a fraction such as "½" counts too.
    return u_getIntPropertyValue(static_cast<UChar32>(firstCodePoint(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool endsSentence(QStringView character)
{
    // A line feed counts as an end, so the text after a spoken "new line" starts with a capital.
    return character == u"." || character == u"!" || character == u"?" || character == u"\n";
}

} // namespace

Task<QString> RuleBasedFormatter::format(QString text) const
{
    co_await hop(sharedPool());
    co_return clean(text);
}

QString RuleBasedFormatter::clean(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    // Read from the inside out: "um, hello  there" becomes " hello  there", then "hello there",
    // "Hello there" and finally "Hello there."
    return ensureTerminalPunctuation(
        capitalizeSentences(collapseWhitespace(applySpokenPunctuation(stripFillers(trimmed)))));
}

QString RuleBasedFormatter::stripFillers(const QString& text)
{
    QString result = text;
    for (const auto& filler : patterns().fillerPatterns)
        result = filler->replaceAll(result, [](const IcuRegex::Match&) { return QString(); });
    return result;
}

QString RuleBasedFormatter::applySpokenPunctuation(const QString& text)
{
    QString result = text;
    // Not a structured binding: clang before 16 cannot capture one.
    for (const auto& spoken : patterns().spokenPatterns) {
        const QString& replacement = spoken.second;
        result = spoken.first->replaceAll(result, [&replacement](const IcuRegex::Match&) { return replacement; });
    }
    return result;
}

QString RuleBasedFormatter::collapseWhitespace(const QString& text)
{
    const Patterns& p = patterns();
    // Tabs have to become spaces first, because the next expression looks only for spaces before a
    // mark.
    QString result = p.spacesAndTabs.replaceAll(text, [](const IcuRegex::Match&) { return QStringLiteral(" "); });
    // Puts back only the captured mark, so "hello , there" becomes "hello, there".
    result = p.spacesBeforeMark.replaceAll(result, [](const IcuRegex::Match& match) { return match.group1.toString(); });
    result = p.lineFeedRuns.replaceAll(result, [](const IcuRegex::Match&) { return QStringLiteral("\n\n"); });
    return result.trimmed();
}

QString RuleBasedFormatter::capitalizeSentences(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool capitalizeNext = true;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = characters.toNextBoundary(); end != -1; end = characters.toNextBoundary()) {
        const QStringView character = QStringView(text).sliced(start, end - start);
        start = end;
        // The flag stays set across spaces, quotes and other characters that are not letters, so
        // the capital lands on the first letter that follows, as in "Done. "yes"" becoming "Done.
        // "Yes"".
        if (capitalizeNext && isLetter(character)) {
            // The whole upper-case form, also where it is longer than the letter (ß → SS).
            result.append(character.toString().toUpper());
            capitalizeNext = false;
            continue;
        }
        result.append(character);
        if (endsSentence(character))
            capitalizeNext = true;
    }
    return result;
}

QString RuleBasedFormatter::ensureTerminalPunctuation(const QString& text)
{
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.toEnd();
    // Stepping back from the end gives the start of the last whole character, so a letter with a
    // combining accent is judged by its letter. "ok" gets a full stop; "ok!" and a text ending in
    // ")" stay as they are.
    const qsizetype lastStart = characters.toPreviousBoundary();
    const QStringView last = QStringView(text).sliced(lastStart);
    if (isLetter(last) || isNumber(last))
        return text + u'.';
    return text;
}

} // namespace zelk
