/*
 * Ties each engine choice to its stored text and its shown name. Reading goes through
 * fromRawValue(), which compares rawValue() over allCases(), so a choice left out of that list
 * could be stored but not read back.
 */
#include "SpeechEngineChoice.h"

#include <QHashFunctions>

namespace zelk {

QString SpeechEngineChoice::rawValue() const
{
    switch (m_case) {
    case apple: return QStringLiteral("apple");
    case nemotron: return QStringLiteral("nemotron");
    }
    return {};
}

std::optional<SpeechEngineChoice> SpeechEngineChoice::fromRawValue(const QString& rawValue)
{
    for (SpeechEngineChoice choice : allCases()) {
        if (choice.rawValue() == rawValue)
            return choice;
    }
    return std::nullopt;
}

const QList<SpeechEngineChoice>& SpeechEngineChoice::allCases()
{
    static const QList<SpeechEngineChoice> cases{apple, nemotron};
    return cases;
}

QString SpeechEngineChoice::displayName() const
{
    switch (m_case) {
    case apple: return QStringLiteral("PocketSphinx (streaming)");
    case nemotron: return QStringLiteral("Nemotron (streaming)");
    }
    return {};
}

size_t qHash(SpeechEngineChoice choice, size_t seed) noexcept
{
    // Follows rawValue(), so equal choices hash alike.
    return qHash(choice.rawValue(), seed);
}

} // namespace zelk
