/*
 * Counts word errors as the edit distance between two word lists, after words() has brought both
 * texts to the same form.
 */
#include "SpokenWords.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace zelk::test {

QStringList SpokenWords::words(const QString& text)
{
    // Punctuation becomes a space, so "well-known" gives two words. The Unicode option keeps
    // letters beyond ASCII.
    static const QRegularExpression notWord(QStringLiteral("[^\\w' ]"), QRegularExpression::UseUnicodePropertiesOption);
    return text.toLower().replace(notWord, QStringLiteral(" ")).split(u' ', Qt::SkipEmptyParts);
}

int SpokenWords::errors(const QString& said, const QString& heard)
{
    const QStringList reference = words(said);
    const QStringList got = words(heard);
    // One row of the edit distance table at a time.
    std::vector<int> row(std::size_t(got.size()) + 1);
    // Against no reference words, j heard words cost j insertions.
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        // Keeps the previous row's left neighbour, which the loop has already overwritten in the
        // row.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= got.size(); ++j) {
            const int above = row[std::size_t(j)];
            const int cost = reference[i - 1] == got[j - 1] ? 0 : 1;
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace zelk::test
