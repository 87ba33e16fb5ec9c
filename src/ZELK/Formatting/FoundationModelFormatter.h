#pragma once

#include "RuleBasedFormatter.h"
#include "Runtime/Clock.h"
#include "TextFormatter.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace zelk {

// The clean-up by the system's on-device language model: the model tidies the transcript
// without changing its wording, within 4 seconds, and its answer must pass a plausibility
// check; whenever anything goes wrong the rule-based clean-up of the same text is returned.
// Holds no mutable state.
class FoundationModelFormatter final : public TextFormatter {
public:
    FoundationModelFormatter();

    // Never fails. Works off the caller's actor and resumes the caller on its own executor.
    Task<QString> format(QString text) const override;

    // Whether the system's default language model is available now.
    static bool isAvailable();
    // Why it is not, as a text of the current string table; nothing while it is.
    static std::optional<QString> unavailableReason();

    // Whether `cleaned` is a believable clean-up of `original`: not empty, no word that the
    // original lacks, a sane length, no chatty preamble or refusal. Logs why it says no.
    static bool isPlausibleCleanup(const QString& original, const QString& cleaned);

    // The instructions every model session gets.
    static const QString& instructions();

private:
    static Task<QString> clean(QString text);
    static QString describe(const std::exception_ptr& error);
    static QStringList contentWords(const QString& text);
    static int spokenWordCount(const QString& text);

    RuleBasedFormatter m_fallback;
    Duration m_timeout;
};

} // namespace zelk
