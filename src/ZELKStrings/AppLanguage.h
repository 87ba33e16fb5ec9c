#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace zelk {

// The user's choice of interface language: follow the system, or Russian, or English.
// Its raw value ("system", "ru", "en") is the stored form of the choice. Behaves like an
// enumeration: `AppLanguage::ru`, comparison with ==, and `switch` over its cases; members
// are reached through a value, as in `AppLanguage(AppLanguage::system).resolved()`.
class AppLanguage {
public:
    enum Case : std::uint8_t { system, ru, en };

    // The language of one string table, what a choice resolves to. Raw values "ru", "en".
    enum class Resolved : std::uint8_t { ru, en };

    constexpr AppLanguage(Case value) noexcept : m_value(value) {}
    constexpr operator Case() const noexcept { return m_value; }

    // Every case, in the order system, ru, en.
    static constexpr std::array<Case, 3> allCases() noexcept { return {system, ru, en}; }

    // The case whose raw value is exactly `raw` (case-sensitive); nothing for any other text.
    static std::optional<AppLanguage> fromRawValue(QStringView raw);

    QString rawValue() const;

    // The name shown in the language picker, the same in both interface languages.
    QString displayName() const;

    // `ru` and `en` resolve to themselves. `system` takes the first entry of
    // `preferredLanguages` whose first "-"-separated piece is exactly "ru" or "en" and
    // resolves to that language; with no such entry it resolves to English. Pure and
    // thread-safe.
    Resolved resolved(const QStringList& preferredLanguages = systemPreferredLanguages()) const;

    // The system's preferred languages in the user's order, as language tags whose parts
    // are separated by "-" (from LANGUAGE, LC_ALL, LC_MESSAGES and LANG through Qt).
    static QStringList systemPreferredLanguages();

    // `tags` with POSIX locale names turned into language tags: "_" becomes "-", and a
    // codeset (".UTF-8") or modifier ("@latin") is dropped. Order and count are kept.
    static QStringList languageTags(const QStringList& tags);

private:
    Case m_value;
};

// The raw value of a table's language: "ru" or "en".
QString rawValue(AppLanguage::Resolved language);

} // namespace zelk

template <>
struct std::hash<zelk::AppLanguage> {
    std::size_t operator()(zelk::AppLanguage language) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(static_cast<zelk::AppLanguage::Case>(language)));
    }
};
