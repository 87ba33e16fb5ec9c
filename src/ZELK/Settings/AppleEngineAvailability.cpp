/*
 * Decides in two stages whether speech in a locale can be transcribed: the framework must be
 * present, then it must offer a matching locale. forLocale() turns the result of usableLocale()
 * into a kind, and both move to the shared pool before querying the framework.
 */
#include "AppleEngineAvailability.h"

#include "Platform/SpeechFramework/SpeechFramework.h"
#include "Runtime/TaskHandle.h"
#include "Runtime/ThreadPool.h"
#include "ZELKSpeech/SpeechLocaleSupport.h"

namespace zelk {

bool AppleEngineAvailability::frameworkAvailable()
{
    return SpeechFramework::shared().isAvailable();
}

Task<AppleEngineAvailability> AppleEngineAvailability::forLocale(Locale locale)
{
    co_await hop(sharedPool());
    if (!frameworkAvailable())
        co_return AppleEngineAvailability(AppleEngineAvailability::noFramework);
    const std::optional<Locale> usable = co_await usableLocale(locale);
    if (usable)
        co_return AppleEngineAvailability(AppleEngineAvailability::supported);
    const std::optional<QString> code = locale.languageCode();
    co_return AppleEngineAvailability::unsupportedLanguage(code ? *code : locale.identifier());
}

Task<std::optional<Locale>> AppleEngineAvailability::usableLocale(Locale locale)
{
    co_await hop(sharedPool());
    // Both tasks are spawned before either is awaited; awaiting this one first would make the
    // second question wait for its answer.
    auto equivalent = spawn(sharedPool(), [locale]() -> Task<std::optional<Locale>> {
        co_return SpeechFramework::shared().supportedLocale(locale);
    });
    auto supported = spawn(sharedPool(), []() -> Task<QList<Locale>> {
        co_return SpeechFramework::shared().supportedLocales();
    });
    const std::optional<Locale> match = co_await equivalent.value();
    const QList<Locale> list = co_await supported.value();
    co_return SpeechLocaleSupport::usableLocale(match, list);
}

} // namespace zelk
