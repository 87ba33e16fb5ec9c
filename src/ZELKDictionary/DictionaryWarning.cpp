/*
 * Judges a dictionary correction by its heard text and builds the advice shown for it. The check
 * trims the heard text, lowercases it and splits it into words; a lone word is looked up in a
 * fixed word set and, failing that, measured for length. A separate comparison with the written
 * text follows, whatever the number of words. The functions change no entry, and the word set is
 * the one thing kept between calls.
 */
#include "DictionaryWarning.h"

#include "TextUnits.h"

#include <QSet>
#include <QStringList>

#include <utility>

namespace zelk {

namespace {

// Words too ordinary to be the heard text of a correction.
const QSet<QString>& common()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Entries must be lowercase and free of spaces and hyphens, because the lookup receives
    // one lowercased piece of a split text.
    static const QSet<QString> words = [] {
        static const char* const kWords[] = {
            "a", "about", "all", "also", "and", "any", "are", "as", "at",
            "back", "be", "because", "but", "by", "call", "can", "case", "check",
            "class", "close", "cloud", "code", "come", "could", "data", "day",
            "did", "do", "does", "down", "each", "even", "file", "find", "first",
            "for", "from", "get", "give", "go", "good", "great", "group", "had",
            "has", "have", "he", "her", "here", "him", "his", "how", "if",
            "in", "into", "is", "it", "its", "just", "key", "know", "like",
            "line", "list", "look", "make", "man", "many", "may", "me", "more",
            "most", "my", "need", "new", "no", "not", "now", "number", "of",
            "off", "on", "one", "only", "open", "or", "other", "our", "out",
            "over", "page", "part", "people", "point", "put", "read", "right",
            "run", "said", "same", "say", "see", "set", "she", "should", "show",
            "side", "so", "some", "state", "still", "such", "take", "team",
            "test", "than", "that", "the", "their", "them", "then", "there",
            "these", "they", "thing", "think", "this", "time", "to", "two",
            "type", "up", "us", "use", "user", "very", "want", "was", "way",
            "we", "well", "were", "what", "when", "where", "which", "who",
            "will", "with", "word", "work", "would", "year", "you", "your"
        };
        QSet<QString> set;
        for (const char* word : kWords)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

// Inclusive and counted in graphemes: "api" (3) is warned about, a four-letter word is not.
constexpr qsizetype kVeryShortLength = 3;

QString quoted(const QString& before, const QString& heard, const QString& after)
{
    return before + heard + after;
}

// Words of the heard text for the single-word warnings: only spaces and hyphen-minus
// separate them here (a tab does not).
QStringList warningWords(const QString& lowered)
{
    return TextUnits::split(lowered, u" -");
}

} // namespace

DictionaryWarning::DictionaryWarning(QString message)
    : message(std::move(message))
{
}

QList<DictionaryWarning> DictionaryWarning::check(const DictionaryEntry& entry)
{
    QList<DictionaryWarning> warnings;
    if (entry.kind == DictionaryEntry::Kind::term)
        return warnings;
    const QString heard = TextUnits::trimmed(entry.hear);
    // Without this exit, a blank heard text and a blank written text would compare as equal below
    // and produce a warning.
    if (heard.isEmpty())
        return warnings;

    // Only the words are lowercased; `heard` keeps its case for the messages.
    const QStringList words = warningWords(heard.toLower());
    // "e-mail" splits into two words and "-" into none, so both skip this block, while "the-"
    // leaves the single word "the".
    if (words.size() == 1) {
        const QString& word = words.constFirst();
        // Tested before the length, so "the" gets this message and not the one for short words.
        if (common().contains(word.normalized(QString::NormalizationForm_C))) {
            warnings.append(DictionaryWarning(quoted(
                QStringLiteral("\u201C"), heard,
                QStringLiteral("\u201D is an ordinary word. This will rewrite every use of it, not just the ones you mean. "
                               "Consider a longer phrase."))));
        } else if (TextUnits::graphemeCount(word) <= kVeryShortLength) {
            warnings.append(DictionaryWarning(quoted(
                QStringLiteral("\u201C"), heard,
                QStringLiteral("\u201D is very short and will match often. Consider a longer phrase."))));
        }
    }

    // Outside the single-word block, so phrases are compared too, and "the" written as "the"
    // collects two warnings.
    if (TextUnits::equalIgnoringCase(heard, TextUnits::trimmed(entry.write))) {
        warnings.append(DictionaryWarning(quoted(QStringLiteral("This rewrites \u201C"), heard,
                                                 QStringLiteral("\u201D to itself, so it will never change anything."))));
    }
    return warnings;
}

} // namespace zelk
