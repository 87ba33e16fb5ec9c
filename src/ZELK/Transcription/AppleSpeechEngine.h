#pragma once

#include "Platform/Locale/Locale.h"
#include "Platform/SpeechFramework/SpeechFramework.h"
#include "Runtime/SerialExecutor.h"
#include "Runtime/Task.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/Core/TranscriptionEngine.h"
#include "ZELK/Settings/AppleEngineAvailability.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zelk {

// The speech engine over the system's speech framework: one transcriber (made for the
// framework's equivalent of the locale, reporting volatile results) and one analyzer per
// dictation. Before the first use of a language it has the framework install its model, and
// it hands the dictionary's phrases to the analyzer as recognition context.
//
// An actor: its operations run one at a time on its own executor, and they interleave at
// their waits, so finish() may run while start() is suspended. Every chunk but the last has
// isFinal false and carries the settled text followed by the latest volatile text, trimmed;
// the last, sent when the framework's results end, carries the settled text untrimmed with
// isFinal true. Made with std::make_shared (its results task holds it weakly).
class AppleSpeechEngine final : public TranscriptionEngine, public std::enable_shared_from_this<AppleSpeechEngine> {
public:
    // After its dictation the framework's models are unloaded once `idleUnloadMinutes` pass
    // without another (SystemEngineIdleUnload); below 1, never.
    explicit AppleSpeechEngine(Locale locale = Locale::current(), qint64 idleUnloadMinutes = 0);
    // When no finish() did: ends the analyzer's input and cancels its analysis, so that
    // neither the analysis nor the text stream waits forever.
    ~AppleSpeechEngine() override;

    // The framework's best format for the stored transcriber, or, before start() stored one,
    // for a transcriber made for the engine's own locale and not kept.
    Task<std::optional<AudioFormat>> preferredInputFormat() override;
    // Throws TranscriptionError::appleUnavailable without the framework,
    // localeUnsupported (with the engine's locale) without a usable locale, modelInstallFailed
    // when installing the model fails, and the framework's own error when the analyzer does
    // not start.
    Task<AsyncStream<TranscriptionChunk>> start() override;
    // Passes the buffer to the analyzer's input while the engine runs; drops it otherwise.
    Task<void> feed(AudioChunk chunk) override;
    // Ends the analyzer's input and finalizes it (cancelling it when that fails). Does not
    // wait for the text stream, which ends when the framework's results end.
    Task<void> finish() override;

    // Whether the framework is present on this machine; asks anew on every read. Any thread.
    static bool frameworkAvailable();

    // noFramework when the engine is absent (nothing else is asked), languageUnsupported with
    // the locale's language code when no usable locale exists for it, else supported. Runs on
    // the shared pool whoever calls it; the caller resumes on its own executor. Never throws.
    static Task<AppleEngineAvailability> availability(Locale locale = Locale::current());

    // Readies the framework for dictations in `locale` ahead of the first one (the system
    // recogniser loads its model and learns the dictionary's phrases), when the framework is
    // present and the locale usable. Reads the dictionary on the main actor, runs on the shared
    // pool whoever calls it and ends once the model is loaded. Never throws.
    static Task<void> prepare(Locale locale = Locale::current());
    // Has the framework learn the dictionary's current phrases for `locale`, so that the next
    // dictation's context applies quickly; see SpeechFramework::teach(). Reads the dictionary
    // on the main actor, asks the framework on the shared pool. Never throws.
    static Task<void> teachDictionary(Locale locale = Locale::current());
    // From now on every change of the dictionary's entries runs teachDictionary() for the
    // current locale, until the connection is broken. Main actor.
    static QMetaObject::Connection followDictionary();

    // The locale a transcriber should be made for: the engine's equivalent of `locale` when
    // the engine lists it among its supported locales; none otherwise. The two questions run
    // at the same time on the shared pool. Never throws.
    static Task<std::optional<Locale>> usableLocale(Locale locale);

private:
    // The text for the next chunk; a final result also grows the settled text.
    Task<QString> absorb(SpeechTranscriber::Result result);
    Task<QString> settledText();

    static std::shared_ptr<SpeechTranscriber> makeTranscriber(const Locale& locale);
    static Task<void> ensureModelInstalled(std::shared_ptr<SpeechTranscriber> transcriber);
    static Task<std::optional<AnalysisContext>> context();
    static Task<QStringList> dictionaryPhrases();
    static Task<void> results(std::weak_ptr<AppleSpeechEngine> engine, std::shared_ptr<SpeechTranscriber> transcriber,
                              AsyncStream<TranscriptionChunk>::Continuation output);

    SerialExecutor m_executor;
    const Locale m_locale;
    const qint64 m_idleUnloadMinutes;
    std::shared_ptr<SpeechTranscriber> m_transcriber;
    std::shared_ptr<SpeechAnalyzer> m_analyzer;
    std::optional<AsyncStream<AnalyzerInput>::Continuation> m_inputContinuation;
    std::optional<TaskHandle<void>> m_resultsTask;
    QString m_finalizedText;
};

} // namespace zelk
