#pragma once

#include <QString>

namespace zelk {

// Whether the system speech engine can serve, and if not, why. Not stored anywhere.
class AppleEngineAvailability {
public:
    enum Kind {
        supported,           // a transcriber can be made for the locale
        noFramework,         // the engine is unavailable on this machine
        languageUnsupported, // no usable locale for the one asked about
    };

    constexpr AppleEngineAvailability(Kind kind) noexcept
        : m_kind(kind)
    {
    }
    // languageUnsupported with the language code of the locale asked about, or that locale's
    // whole identifier when it names no language.
    static AppleEngineAvailability unsupportedLanguage(QString code)
    {
        AppleEngineAvailability value(languageUnsupported);
        value.m_languageCode = std::move(code);
        return value;
    }

    Kind kind() const noexcept { return m_kind; }
    // The payload of languageUnsupported; empty otherwise.
    const QString& languageCode() const noexcept { return m_languageCode; }

    // Same case and, for languageUnsupported, the same text (case-sensitive).
    friend bool operator==(const AppleEngineAvailability&, const AppleEngineAvailability&) = default;

private:
    Kind m_kind;
    QString m_languageCode;
};

} // namespace zelk
