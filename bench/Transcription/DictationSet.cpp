/*
 * Speaks the listed sentences once per process, keeps their audio, and scores what a decoder heard
 * against the text. Both texts are cut into words by the same rule before they are compared, so
 * case and punctuation cost no errors.
 */
#include "DictationSet.h"

#include "SpokenAudio.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace zelk::bench {

const std::vector<DictationSet::Sentence>& DictationSet::sentences()
{
    // Built on the first call and then kept, an empty result after a failure included.
    static const std::vector<Sentence> spoken = [] {
        std::vector<Sentence> out;
        QFile file(QStringLiteral(ZELK_DICTATION_SENTENCES));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QString text = line.trimmed();
            if (text.isEmpty() || text.startsWith(u'#'))
                continue;
            Sentence sentence{text, test::SpokenAudio::samples(text, 0.5)};
            // One silent sentence empties the whole set, so callers never score part of it.
            if (sentence.samples.empty())
                return std::vector<Sentence>();
            out.push_back(std::move(sentence));
        }
        return out;
    }();
    return spoken;
}

QStringList DictationSet::words(const QString& text)
{
    // An apostrophe belongs to its word ("don't", "yesterday's"); the rest of the
    // punctuation separates words or goes.
    static const QRegularExpression notWord(QStringLiteral("[^a-z' ]"));
    // Lower-casing comes first: the pattern keeps only a-z, so "Friday" would otherwise become
    // "riday".
    return text.toLower().replace(notWord, QStringLiteral(" ")).split(u' ', Qt::SkipEmptyParts);
}

int DictationSet::wordErrors(const QString& reference, const QString& heard)
{
    const QStringList said = words(reference);
    const QStringList got = words(heard);
    // row[j] is the distance from the reference words handled so far to the first j heard words.
    std::vector<int> row(std::size_t(got.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= said.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= got.size(); ++j) {
            const int above = row[std::size_t(j)];
            const int cost = said[i - 1] == got[j - 1] ? 0 : 1;
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + cost});
            // The overwritten value serves the next column as its diagonal, so one row is enough.
            diagonal = above;
        }
    }
    return row.back();
}

std::vector<std::int16_t> DictationSet::int16(const std::vector<float>& samples)
{
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](float sample) {
        // Clamped before the cast, as converting an out-of-range float is undefined; 1.5 gives
        // 32767.
        return std::int16_t(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f));
    });
    return out;
}

} // namespace zelk::bench
