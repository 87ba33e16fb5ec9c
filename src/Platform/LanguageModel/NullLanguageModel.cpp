/*
 * Answers for a system without a language model: sessions can be made, but every request fails.
 */
#include "NullLanguageModel.h"

namespace zelk {

namespace {

class UnavailableSession final : public LanguageModelSession {
public:
    Task<QString> respond(QString, GenerationOptions) override
    {
        throw LanguageModelGenerationError(LanguageModelGenerationError::Case::assetsUnavailable,
                                           QStringLiteral("no on-device language model on this system"));
        // Never reached, but this keyword makes the function a coroutine, so the throw happens in
        // the coroutine body, not in a plain call.
        co_return QString();
    }
};

} // namespace

LanguageModelAvailability NullLanguageModel::availability() const
{
    return LanguageModelAvailability::otherReason;
}

std::unique_ptr<LanguageModelSession> NullLanguageModel::makeSession(const QString&)
{
    return std::make_unique<UnavailableSession>();
}

} // namespace zelk
