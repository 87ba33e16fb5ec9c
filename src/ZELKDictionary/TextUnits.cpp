#include "TextUnits.h"

#include <QTextBoundaryFinder>

#include <utility>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace zelk::TextUnits {

namespace {

// Full case folding (ß folds to "ss"), which QString::toCaseFolded does not do.
QString foldCase(const QString& text)
{
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // Full folding grows a text by at most three times.
    QString folded(text.size() * 3 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                                          source, length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    folded.truncate(written);
    return folded;
}

QString caselessKey(const QString& text)
{
    return foldCase(text.normalized(QString::NormalizationForm_D)).normalized(QString::NormalizationForm_D);
}

} // namespace

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString trimmed(const QString& text)
{
    // QChar::isSpace is the Unicode white-space and line-break set: the separators of
    // category Z, tab to carriage return, and NEL.
    return text.trimmed();
}

bool equalIgnoringCase(const QString& a, const QString& b)
{
    return caselessKey(a) == caselessKey(b);
}

QStringList split(const QString& text, QStringView separators)
{
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (separators.contains(c)) {
            if (!current.isEmpty())
                pieces.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

} // namespace zelk::TextUnits
