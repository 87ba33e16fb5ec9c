#include "DictionaryCorrector.h"

#include "TextUnits.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace zelk {

namespace {

// Splits a heard text into words at spaces, hyphen-minus and tabs, dropping empty pieces.
QStringList heardWords(const QString& text)
{
    return TextUnits::split(text, u" -\t");
}

// The heard words, each matching only itself, with any run of white space or hyphens
// (none included) between them, not inside a longer word or number on either side.
std::optional<Pcre2Regex> makeRegex(const QStringList& words)
{
    if (words.isEmpty())
        return std::nullopt;
    QStringList escaped;
    escaped.reserve(words.size());
    for (const QString& word : words)
        escaped.append(Pcre2Regex::escape(word));
    const QString pattern = QStringLiteral("(?<![\\p{L}\\p{N}])") + escaped.join(QStringLiteral("[\\s\\-]*"))
        + QStringLiteral("(?![\\p{L}\\p{N}])");
    Pcre2Regex regex(pattern, /*caseInsensitive=*/true);
    if (!regex.isValid())
        return std::nullopt;
    return regex;
}

// Whether every word occurs somewhere in the folded text. Matching without case in PCRE2
// treats two characters as equal only when their simple case foldings are equal, so a
// rule whose words do not all occur cannot match, and its scan of the text is skipped: most
// rules of a dictionary find nothing in one dictation.
bool mayMatch(const QStringList& foldedWords, const QString& foldedText)
{
    return std::all_of(foldedWords.cbegin(), foldedWords.cend(),
                       [&foldedText](const QString& word) { return foldedText.contains(word); });
}

} // namespace

DictionaryCorrector::DictionaryCorrector(const QList<DictionaryEntry>& entries)
{
    struct Candidate {
        const DictionaryEntry* entry;
        qsizetype length;
    };
    std::vector<Candidate> candidates;
    for (const DictionaryEntry& entry : entries) {
        if (!entry.isEnabled || entry.kind != DictionaryEntry::Kind::correction)
            continue;
        if (TextUnits::trimmed(entry.hear).isEmpty())
            continue;
        candidates.push_back({&entry, TextUnits::graphemeCount(entry.hear)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.length > b.length; });
    m_rules.reserve(qsizetype(candidates.size()));
    for (const Candidate& candidate : candidates) {
        const QStringList words =
            heardWords(TextUnits::trimmed(candidate.entry->hear.normalized(QString::NormalizationForm_C)));
        auto regex = makeRegex(words);
        if (!regex)
            continue;
        QStringList foldedWords;
        foldedWords.reserve(words.size());
        for (const QString& word : words)
            foldedWords.append(word.toCaseFolded());
        const QString& written = candidate.entry->write;
        m_rules.append(Rule{std::move(*regex), written, written.toCaseFolded(), written.isValidUtf16(), std::move(foldedWords)});
    }
}

DictionaryCorrector::Result DictionaryCorrector::apply(const QString& text) const
{
    if (m_rules.isEmpty() || text.isEmpty())
        return {text, {}};
    QString working = text.normalized(QString::NormalizationForm_C);
    QString folded = working.toCaseFolded();
    // Simple case folding keeps the UTF-16 length of every character, so the folded text can
    // be patched at the places where the text is, rather than folded again after each rule.
    bool foldedInStep = folded.size() == working.size();
    bool valid = working.isValidUtf16();
    QList<AppliedCorrection> applied;
    for (const Rule& rule : m_rules) {
        if (!mayMatch(rule.foldedWords, folded))
            continue;
        // One scan gives the count, the first match and the pieces to keep.
        QString rewritten;
        QString foldedRewritten;
        QString firstMatch;
        qint64 count = 0;
        qsizetype kept = 0;
        const QStringView source(working);
        const QStringView foldedSource(folded);
        const auto subject = valid ? Pcre2Regex::Subject::validUtf16 : Pcre2Regex::Subject::unchecked;
        rule.regex.forEachMatch(source, subject, [&](const Pcre2Regex::Span& match) {
            if (count == 0)
                firstMatch = source.sliced(match.start, match.end - match.start).toString();
            ++count;
            rewritten.append(source.sliced(kept, match.start - kept));
            rewritten.append(rule.replacement);
            if (foldedInStep) {
                foldedRewritten.append(foldedSource.sliced(kept, match.start - kept));
                foldedRewritten.append(rule.foldedReplacement);
            }
            kept = match.end;
        });
        if (count == 0)
            continue;
        rewritten.append(source.sliced(kept));
        if (foldedInStep)
            foldedRewritten.append(foldedSource.sliced(kept));
        working = std::move(rewritten);
        folded = foldedInStep ? std::move(foldedRewritten) : working.toCaseFolded();
        foldedInStep = folded.size() == working.size();
        // Matches end on character boundaries, so a valid text stays valid unless the written
        // text itself is malformed; then PCRE2 checks the text on every call (and finds nothing).
        valid = valid && rule.replacementIsValid;
        QString to = rule.replacement;
        to.remove(u'\\');
        applied.append(AppliedCorrection{std::move(firstMatch), std::move(to), count});
    }
    return {std::move(working), std::move(applied)};
}

QStringList DictionaryCorrector::biasPhrases(const QList<DictionaryEntry>& entries)
{
    QStringList phrases;
    QSet<QString> taken;
    for (const DictionaryEntry& entry : entries) {
        if (phrases.size() >= biasLimit)
            break;
        if (!entry.isEnabled)
            continue;
        const QString phrase = TextUnits::trimmed(entry.write);
        if (phrase.isEmpty())
            continue;
        // Composed and decomposed spellings of one phrase are the same phrase.
        const QString key = phrase.toLower().normalized(QString::NormalizationForm_C);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        phrases.append(phrase);
    }
    return phrases;
}

} // namespace zelk
