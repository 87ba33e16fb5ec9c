#pragma once

#include "AssetInstallationRequest.h"
#include "SpeechAnalyzer.h"
#include "SpeechTranscriber.h"
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Locale/Locale.h"
#include "Runtime/Task.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace zelk {

// The system speech engine: what it can do on this machine, and recognition with it. The
// questions ask anew on every call; nothing is cached. Any thread; the calls may touch the
// file system, so callers keep them off the main actor. The asynchronous members resume the
// caller on its own executor.
//
// The recognition context's phrases (AnalysisContext) are accepted by every implementation;
// whether the recogniser uses them is the implementation's business.
class SpeechFramework {
public:
    virtual ~SpeechFramework() = default;

    // Whether the engine can run here at all.
    virtual bool isAvailable() const = 0;
    // The supported locale the engine would use for `locale`; none when it has no equivalent.
    virtual std::optional<Locale> supportedLocale(const Locale& equivalentTo) const = 0;
    // Every locale the engine supports here.
    virtual QList<Locale> supportedLocales() const = 0;

    // The locales whose speech model is installed.
    virtual Task<QList<Locale>> installedLocales() = 0;
    // The audio format that suits `transcriber` best; none when the engine has none for it.
    virtual Task<std::optional<AudioFormat>> bestAvailableAudioFormat(const SpeechTranscriber& compatibleWith) = 0;
    // The installation of the models `transcriber` needs; none when nothing is missing or
    // nothing can be installed. Throws SpeechFrameworkError when the question fails.
    virtual Task<std::shared_ptr<AssetInstallationRequest>> assetInstallationRequest(
        const SpeechTranscriber& supporting) = 0;
    // A new analyzer with `module` as its only module.
    virtual std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriber> module) = 0;
    // Readies recognition for `locale` (a supported one) ahead of its first analysis, such as
    // loading a model that is slow to load, and returns once that is done. An analysis that
    // begins meanwhile waits for it, not for a second load. Nothing when there is nothing to
    // ready. Never throws: what fails here fails again, and is reported, at the analysis.
    virtual Task<void> prepare(Locale locale);
    // Has the recogniser of `locale` learn the words of `phrases` ahead of the analyses whose
    // context will hold them, so that such a context applies quickly; the phrases are not
    // preferred by this, only a context makes them so. Replaces the phrases given before and
    // holds across unloads. Returns at once; the learning happens on the engine's own thread,
    // after any analysis that is running. Nothing by default. Never throws.
    virtual void teach(const Locale& locale, const QStringList& phrases);
    // Frees the loaded models that no analysis is using, so that their memory goes back to the
    // system; the next prepare() or analysis loads them again. Returns at once, the freeing
    // happens on the engine's own thread. Nothing when nothing is loaded.
    virtual void unloadModels();

    // This system's engine, unless a test installed another with setShared().
    static SpeechFramework& shared();
    static void setShared(SpeechFramework* framework);
};

} // namespace zelk
