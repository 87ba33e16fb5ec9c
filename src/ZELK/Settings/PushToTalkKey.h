#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zelk {

// One of the modifier keys that can serve as the push-to-talk key. Equality and hashing follow
// the raw value.
class PushToTalkKey {
public:
    enum Case {
        rightOption,
        fn,
        rightCommand,
    };

    constexpr PushToTalkKey(Case value) noexcept
        : m_case(value)
    {
    }

    constexpr Case value() const noexcept { return m_case; }

    // The stored form: "rightOption", "fn", "rightCommand".
    QString rawValue() const;
    // Exactly the three raw values, case-sensitive; nothing for any other text.
    static std::optional<PushToTalkKey> fromRawValue(const QString& rawValue);
    // rightOption, fn, rightCommand: the order pickers show.
    static const QList<PushToTalkKey>& allCases();

    // The virtual key code a keyboard event of this key carries.
    qint64 keyCode() const noexcept;
    // The one event-flag bit that is set while the key is held.
    quint64 flag() const noexcept;
    // The key's name in menus, the same in every interface language: "Right Alt", "Fn",
    // "Right Super", the names a PC keyboard's keys go by.
    QString displayName() const;
    // Whether the key's own events are kept from other applications.
    bool shouldConsumeEvent() const noexcept;

    friend constexpr bool operator==(PushToTalkKey, PushToTalkKey) noexcept = default;

private:
    Case m_case;
};

size_t qHash(PushToTalkKey key, size_t seed = 0) noexcept;

} // namespace zelk
