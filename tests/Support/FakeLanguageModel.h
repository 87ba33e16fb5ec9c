#pragma once

#include "Platform/LanguageModel/LanguageModel.h"
#include "Runtime/Runtime.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zelk::test {

// A scripted on-device model: its availability, and for each request an answer or an error
// after a delay on the current clock. Records what was asked and how each request ended.
class FakeLanguageModel final : public LanguageModel {
public:
    struct Script {
        Duration delay{0};
        QString answer;
        std::optional<LanguageModelGenerationError::Case> error;
    };

    LanguageModelAvailability available = LanguageModelAvailability::available;
    Script script;

    // What happened, in order.
    QStringList instructions;
    QStringList prompts;
    std::vector<GenerationOptions> options;
    int requestsCancelled = 0;
    int requestsEnded = 0;

    LanguageModelAvailability availability() const override { return available; }

    std::unique_ptr<LanguageModelSession> makeSession(const QString& text) override
    {
        instructions << text;
        return std::make_unique<Session>(*this);
    }

private:
    class Session final : public LanguageModelSession {
    public:
        explicit Session(FakeLanguageModel& model)
            : m_model(model)
        {
        }

        Task<QString> respond(QString prompt, GenerationOptions generation) override
        {
            m_model.prompts << prompt;
            m_model.options.push_back(generation);
            const Script script = m_model.script;
            if (script.delay > Duration::zero())
                co_await sleepFor(script.delay);
            ++m_model.requestsEnded;
            if (isCancelled()) {
                ++m_model.requestsCancelled;
                throw CancellationError();
            }
            if (script.error)
                throw LanguageModelGenerationError(*script.error, QStringLiteral("generation failed"));
            co_return script.answer;
        }

    private:
        FakeLanguageModel& m_model;
    };
};

} // namespace zelk::test
