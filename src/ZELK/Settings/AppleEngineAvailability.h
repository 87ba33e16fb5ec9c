#pragma once

#include "Platform/Locale/Locale.h"
#include "Runtime/Task.h"

#include <QString>

#include <optional>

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

    // Whether the speech framework is present on this machine; asks anew on every read. Any
    // thread.
    static bool frameworkAvailable();

    // noFramework when the framework is absent (nothing else is asked), languageUnsupported
    // with the locale's language code when no usable locale exists for it, else supported.
    // Runs on the shared pool whoever calls it; the caller resumes on its own executor. Never
    // throws.
    static Task<AppleEngineAvailability> forLocale(Locale locale);

    // The locale a transcriber should be made for: the framework's equivalent of `locale`
    // when it lists it among its supported locales; none otherwise. The two questions run at
    // the same time on the shared pool. Never throws.
    static Task<std::optional<Locale>> usableLocale(Locale locale);

private:
    Kind m_kind;
    QString m_languageCode;
};

} // namespace zelk
