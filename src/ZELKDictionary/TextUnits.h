#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Text measures and comparisons that the dictionary shares: counted and compared the way a
// reader sees the text, not by UTF-16 code units.
namespace zelk::TextUnits {

// The number of user-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);

// `text` trimmed of Unicode white space and line breaks at both ends.
QString trimmed(const QString& text);

// Whether the two texts are equal when case and composed/decomposed forms are ignored
// (full case folding, then canonical decomposition).
bool equalIgnoringCase(const QString& a, const QString& b);

// The pieces of `text` between the separator characters in `separators`, empty pieces
// dropped.
QStringList split(const QString& text, QStringView separators);

} // namespace zelk::TextUnits
