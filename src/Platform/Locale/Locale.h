#pragma once

#include <QString>

#include <optional>

namespace zelk {

// A locale, named by an identifier in the ICU form ("en_US", "ru") or as a BCP-47 tag
// ("en-US", "sr-Latn-RS", "en-US-u-ca-buddhist"). A plain value: it keeps the identifier as
// given and derives the rest. Any thread.
class Locale {
public:
    explicit Locale(QString identifier = {});

    // The identifier as given.
    const QString& identifier() const noexcept { return m_identifier; }
    // The BCP-47 form: language subtag, then script, region, variants and extensions;
    // "und" when the locale names no language.
    QString bcp47() const;
    // The language subtag ("en", "ru"); none when the locale names no language.
    std::optional<QString> languageCode() const;

    // The process's locale for messages, from LC_ALL, LC_MESSAGES or LANG (the first that is
    // set and not empty). A C or POSIX locale, or none at all, counts as en_US.
    static Locale current();
    // The locale a POSIX locale name stands for: "de_DE.UTF-8@euro" gives de_DE; "C",
    // "POSIX", "C.UTF-8" and an empty name give en_US.
    static Locale fromPosix(const QString& name);

    friend bool operator==(const Locale&, const Locale&) = default;

private:
    QString m_identifier;
};

} // namespace zelk
