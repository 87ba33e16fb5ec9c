#pragma once

#include "Runtime/Task.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace zelk {

// Why the on-device language model cannot be used, or that it can.
enum class LanguageModelAvailability {
    available,
    deviceNotEligible,
    intelligenceNotEnabled, // the system's intelligence features are switched off
    modelNotReady,          // still being downloaded or prepared
    otherReason,
};

// A failure of one generation request, told apart only by its case.
class LanguageModelGenerationError : public std::runtime_error {
public:
    enum class Case {
        exceededContextWindowSize,
        assetsUnavailable,
        guardrailViolation,
        unsupportedGuide,
        unsupportedLanguageOrLocale,
        decodingFailure,
        rateLimited,
        concurrentRequests,
        refusal,
        other, // any case the model may add; described by its localized description
    };

    LanguageModelGenerationError(Case kind, const QString& localizedDescription)
        : std::runtime_error(localizedDescription.toStdString())
        , m_case(kind)
        , m_localizedDescription(localizedDescription)
    {
    }

    Case kind() const noexcept { return m_case; }
    const QString& localizedDescription() const noexcept { return m_localizedDescription; }

private:
    Case m_case;
    QString m_localizedDescription;
};

// How one answer is generated: the model's default sampling, a temperature and a cap on the
// answer's length in tokens.
struct GenerationOptions {
    double temperature = 0;
    int maximumResponseTokens = 0;
};

// One conversation with the model, made with fixed instructions and no tools.
class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;

    // Answers `prompt`; runs off the caller's actor. Throws LanguageModelGenerationError, or
    // CancellationError when its task is cancelled first (it then ends early).
    virtual Task<QString> respond(QString prompt, GenerationOptions options) = 0;
};

// The system's default on-device language model.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    // Read anew on every call; any thread.
    virtual LanguageModelAvailability availability() const = 0;
    // A new session with `instructions`. Only meaningful while available.
    virtual std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) = 0;

    // The model of this system, unless a test installed another with setSystemDefault().
    static LanguageModel& systemDefault();
    static void setSystemDefault(LanguageModel* model);
};

} // namespace zelk
