#pragma once

#include "Platform/Locale/Locale.h"

#include <QList>

#include <optional>

namespace zelk {

// What the system speech engine can do on this machine. Every call asks anew; nothing is
// cached. Any thread; the calls may touch the file system, so callers keep them off the main
// actor.
class SpeechFramework {
public:
    virtual ~SpeechFramework() = default;

    // Whether the engine can run here at all.
    virtual bool isAvailable() const = 0;
    // The supported locale the engine would use for `locale`; none when it has no equivalent.
    virtual std::optional<Locale> supportedLocale(const Locale& equivalentTo) const = 0;
    // Every locale the engine supports here.
    virtual QList<Locale> supportedLocales() const = 0;

    // This system's engine, unless a test installed another with setShared().
    static SpeechFramework& shared();
    static void setShared(SpeechFramework* framework);
};

} // namespace zelk
