#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zelk {

// The stored choice of speech engine. Equality and hashing follow the raw value.
class SpeechEngineChoice {
public:
    enum Case {
        apple,    // the system speech engine
        nemotron, // the downloaded Nemotron model
    };

    constexpr SpeechEngineChoice(Case value) noexcept
        : m_case(value)
    {
    }

    constexpr Case value() const noexcept { return m_case; }

    // The stored form: "apple", "nemotron".
    QString rawValue() const;
    // Exactly the two raw values, case-sensitive; nothing for any other text.
    static std::optional<SpeechEngineChoice> fromRawValue(const QString& rawValue);
    // apple, nemotron: the order the engine pickers list.
    static const QList<SpeechEngineChoice>& allCases();

    // "PocketSphinx (streaming)" or "Nemotron (streaming)", the same in every interface
    // language; also the engine name recorded with each new dictation (a history keeps the
    // names its records were written with).
    QString displayName() const;

    friend constexpr bool operator==(SpeechEngineChoice, SpeechEngineChoice) noexcept = default;

private:
    Case m_case;
};

size_t qHash(SpeechEngineChoice choice, size_t seed = 0) noexcept;

} // namespace zelk
