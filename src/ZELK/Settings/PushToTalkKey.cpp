/*
 * Maps each push-to-talk key to its stored text, key code, flag bit and shown name through one
 * switch per property. fromRawValue() searches allCases() by rawValue(), so a new key needs an
 * entry in that list as well as in the switches.
 */
#include "PushToTalkKey.h"

#include <QHashFunctions>

namespace zelk {

QString PushToTalkKey::rawValue() const
{
    switch (m_case) {
    case rightOption: return QStringLiteral("rightOption");
    case fn: return QStringLiteral("fn");
    case rightCommand: return QStringLiteral("rightCommand");
    }
    return {};
}

std::optional<PushToTalkKey> PushToTalkKey::fromRawValue(const QString& rawValue)
{
    for (PushToTalkKey key : allCases()) {
        if (key.rawValue() == rawValue)
            return key;
    }
    return std::nullopt;
}

const QList<PushToTalkKey>& PushToTalkKey::allCases()
{
    static const QList<PushToTalkKey> cases{rightOption, fn, rightCommand};
    return cases;
}

qint64 PushToTalkKey::keyCode() const noexcept
{
    switch (m_case) {
    case rightOption: return 61;
    case fn: return 63;
    case rightCommand: return 54;
    }
    return 0;
}

quint64 PushToTalkKey::flag() const noexcept
{
    switch (m_case) {
    case rightOption: return 0x40;
    case fn: return 0x800000;
    case rightCommand: return 0x10;
    }
    return 0;
}

QString PushToTalkKey::displayName() const
{
    switch (m_case) {
    case rightOption: return QStringLiteral("Right Alt");
    case fn: return QStringLiteral("Fn");
    case rightCommand: return QStringLiteral("Right Super");
    }
    return {};
}

// False for Fn alone, whose events still reach other applications.
bool PushToTalkKey::shouldConsumeEvent() const noexcept
{
    return m_case != fn;
}

size_t qHash(PushToTalkKey key, size_t seed) noexcept
{
    // Hashes the text that rawValue() gives, so equal keys hash alike under one seed.
    return qHash(key.rawValue(), seed);
}

} // namespace zelk
