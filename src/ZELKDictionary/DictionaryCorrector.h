#pragma once

#include "AppliedCorrection.h"
#include "DictionaryEntry.h"
#include "Pcre2Regex.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zelk {

// The enabled corrections of a dictionary, compiled into rewriting rules. Immutable once
// built; safe to use from any thread. Built anew for every finished dictation: nothing is
// cached between correctors.
class DictionaryCorrector {
public:
    // The most phrases that biasPhrases(from:) returns.
    static constexpr qsizetype biasLimit = 40;

    struct Result {
        QString text;
        // One record per rule that matched, in rule order.
        QList<AppliedCorrection> applied;
    };

    // Rules from the enabled corrections with a non-blank heard text, longest heard text
    // first (equal lengths keep dictionary order). Never fails: an entry whose heard text
    // gives no usable expression is skipped.
    explicit DictionaryCorrector(const QList<DictionaryEntry>& entries);

    // Rewrites every occurrence of each rule's heard text with its written text, inserted
    // exactly as written. The text is brought to composed form first; without rules, or for
    // an empty text, it comes back untouched. No side effects.
    Result apply(const QString& text) const;

    // The written texts of the enabled entries, trimmed, in dictionary order, without blanks
    // and without repeats that differ only in letter case; at most biasLimit of them.
    static QStringList biasPhrases(const QList<DictionaryEntry>& entries);

private:
    struct Rule {
        Pcre2Regex regex;
        // The written text, inserted literally.
        QString replacement;
        QString foldedReplacement;
        bool replacementIsValid = true;
        // The heard words under simple case folding, for a quick test that the rule may match.
        QStringList foldedWords;
    };

    QList<Rule> m_rules;
};

} // namespace zelk
