#pragma once

#include "LanguageModel.h"

namespace zelk {

// Where no on-device language model exists (every Linux system today): always unavailable,
// for a reason other than the listed ones, so every clean-up takes the rule-based road.
class NullLanguageModel final : public LanguageModel {
public:
    LanguageModelAvailability availability() const override;
    std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) override;
};

} // namespace zelk
