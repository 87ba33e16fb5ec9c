#include "DictionaryCorrector.h"

#include "TextUnits.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace zelk {

namespace {

// Splits a heard text into words at spaces, hyphen-minus and tabs, dropping empty pieces.
QStringList heardWords(const QString& text)
{
    QStringList words;
    QString current;
    for (const QChar c : text) {
        if (c == u' ' || c == u'-' || c == u'\t') {
            if (!current.isEmpty())
                words.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        words.append(current);
    return words;
}

// The heard words, each matching only itself, with any run of white space or hyphens
// (none included) between them, not inside a longer word or number on either side.
std::optional<Pcre2Regex> makeRegex(const QString& heard)
{
    const QStringList words = heardWords(TextUnits::trimmed(heard.normalized(QString::NormalizationForm_C)));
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
        auto regex = makeRegex(candidate.entry->hear);
        if (!regex)
            continue;
        m_rules.append(Rule{std::move(*regex), candidate.entry->write});
    }
}

DictionaryCorrector::Result DictionaryCorrector::apply(const QString& text) const
{
    if (m_rules.isEmpty() || text.isEmpty())
        return {text, {}};
    QString working = text.normalized(QString::NormalizationForm_C);
    QList<AppliedCorrection> applied;
    for (const Rule& rule : m_rules) {
        // One scan gives the count, the first match and the pieces to keep.
        QString rewritten;
        QString firstMatch;
        qint64 count = 0;
        qsizetype kept = 0;
        const QStringView source(working);
        rule.regex.forEachMatch(source, [&](const Pcre2Regex::Span& match) {
            if (count == 0)
                firstMatch = source.sliced(match.start, match.end - match.start).toString();
            ++count;
            rewritten.append(source.sliced(kept, match.start - kept));
            rewritten.append(rule.replacement);
            kept = match.end;
        });
        if (count == 0)
            continue;
        rewritten.append(source.sliced(kept));
        working = std::move(rewritten);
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
