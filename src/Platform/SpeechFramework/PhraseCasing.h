#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zelk {

// The user's dictionary phrases as the recogniser hears them and as the user writes them. The
// recogniser knows words only in lower case and without the punctuation around them; its words
// that make up a phrase are given back in the phrase's own spelling ("postgresql" becomes
// "PostgreSQL", "mcallister" becomes "McAllister").
class PhraseCasing {
public:
    PhraseCasing() = default;
    explicit PhraseCasing(const QStringList& phrases);

    // The recogniser's words of `phrase`: split at white space, lower-cased, the punctuation
    // around each word taken off ("C++" keeps its pluses, "Node.js," its inner dot); empty
    // words are left out.
    static QStringList recogniserWords(const QString& phrase);

    // `recognised` (words separated by single spaces) with every run of words that spells a
    // phrase replaced by the phrase as written; the longest phrase wins where several match.
    QString apply(const QString& recognised) const;

private:
    struct Form {
        QStringList heard;
        QStringList written;
    };
    QList<Form> m_forms;
};

} // namespace zelk
