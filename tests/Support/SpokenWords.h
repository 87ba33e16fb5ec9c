#pragma once

#include <QString>
#include <QStringList>

namespace zelk::test {

// Recognised text against what was said, word by word: lower case, punctuation left out (an
// apostrophe stays in its word), so that the clean-up's capitals and full stop do not count.
class SpokenWords {
public:
    // The lower-case words of `text`.
    static QStringList words(const QString& text);
    // The substitutions, deletions and insertions that turn the words of `said` into those of
    // `heard`.
    static int errors(const QString& said, const QString& heard);
};

} // namespace zelk::test
