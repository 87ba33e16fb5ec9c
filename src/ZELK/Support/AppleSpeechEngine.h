#pragma once

#include "Platform/Locale/Locale.h"
#include "Runtime/Task.h"
#include "ZELK/Support/AppleEngineAvailability.h"

#include <optional>

namespace zelk {

// The system speech engine: whether it can serve, and for which locale.
class AppleSpeechEngine {
public:
    AppleSpeechEngine() = delete;

    // Whether the engine is present on this machine; asks anew on every read. Any thread.
    static bool frameworkAvailable();

    // noFramework when the engine is absent (nothing else is asked), languageUnsupported with
    // the locale's language code when no usable locale exists for it, else supported. Runs on
    // the shared pool whoever calls it; the caller resumes on its own executor. Never throws.
    static Task<AppleEngineAvailability> availability(Locale locale = Locale::current());

    // The locale a transcriber should be made for: the engine's equivalent of `locale` when
    // the engine lists it among its supported locales; none otherwise. The two questions run
    // at the same time on the shared pool. Never throws.
    static Task<std::optional<Locale>> usableLocale(Locale locale);
};

} // namespace zelk
