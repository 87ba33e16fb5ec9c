#pragma once

#include "TextFormatter.h"

namespace zelk {

// The clean-up that needs no model: trims the text, removes hesitation sounds, turns a few
// spoken layout commands into line breaks and parentheses, tidies spaces, capitalises the
// start of each sentence and closes the text with a full stop. Stateless: any number of
// instances and calls may run at once, from any thread.
class RuleBasedFormatter final : public TextFormatter {
public:
    RuleBasedFormatter() = default;

    // Does its work on the shared pool, so a caller on the main actor is not blocked while
    // the expressions run; resumes the caller on its own executor. Never fails.
    Task<QString> format(QString text) const override;

private:
    static QString clean(const QString& text);
    static QString stripFillers(const QString& text);
    static QString applySpokenPunctuation(const QString& text);
    static QString collapseWhitespace(const QString& text);
    static QString capitalizeSentences(const QString& text);
    static QString ensureTerminalPunctuation(const QString& text);
};

} // namespace zelk
