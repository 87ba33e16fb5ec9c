/*
 * Runs a dictation through the speech framework and turns its results into a stream of text
 * chunks. start() builds the transcriber, input stream and analyzer and spawns results(); feed()
 * passes audio into the input stream; finish() closes it and waits for the analysis to end.
 * Meanwhile results() sends the transcriber's results through absorb() and, when they run out,
 * emits the settled text as the last chunk. The coroutines hop to m_executor before they touch the
 * members. Static functions prepare the model and teach it the dictionary ahead of a dictation.
 */
#include "AppleSpeechEngine.h"

#include "SystemEngineIdleUnload.h"

#include "Platform/Log/Log.h"
#include "Platform/SpeechFramework/SpeechFrameworkError.h"
#include "Runtime/MainActor.h"
#include "Runtime/ThreadPool.h"
#include "ZELK/Core/TranscriptionError.h"
#include "ZELK/Dictionary/DictionaryStore.h"

#include <QSet>

namespace zelk {

namespace {

// Space separators and the tab go; line breaks stay.
bool isTrimmed(QChar c)
{
    // The tab is a control character outside Separator_Space, so it is tested by itself. A line
    // feed is a control character too and stops the trimming: "Hi \n" keeps its space.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // For text made of spaces alone, begin reaches end, the second loop does not run and the
    // result is empty.
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// `error` must hold an exception, since rethrowing a null pointer is undefined. The specific types
// are caught before std::exception so that their own descriptions are used.
QString localizedDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SpeechFrameworkError& e) {
        return e.localizedDescription();
    } catch (const TranscriptionError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

AppleSpeechEngine::AppleSpeechEngine(Locale locale, qint64 idleUnloadMinutes)
    : m_locale(std::move(locale))
    , m_idleUnloadMinutes(idleUnloadMinutes)
{
}

AppleSpeechEngine::~AppleSpeechEngine()
{
    if (m_inputContinuation)
        m_inputContinuation->finish();
    // Let go without a finish(): the analysis is cancelled, which ends the transcriber's
    // results and with them the text stream, so no reader waits for it forever.
    if (std::shared_ptr<SpeechAnalyzer> analyzer = std::move(m_analyzer)) {
        // A destructor cannot await, so the cancellation runs in a detached task that holds the
        // analyzer and needs nothing of this object.
        spawnDetached([analyzer = std::move(analyzer)]() -> Task<void> { co_await analyzer->cancelAndFinishNow(); });
    }
}

bool AppleSpeechEngine::frameworkAvailable()
{
    return AppleEngineAvailability::frameworkAvailable();
}

Task<AppleEngineAvailability> AppleSpeechEngine::availability(Locale locale)
{
    return AppleEngineAvailability::forLocale(std::move(locale));
}

Task<void> AppleSpeechEngine::prepare(Locale locale)
{
    const QStringList phrases = co_await dictionaryPhrases();
    // The phrases were read on the main actor; the framework work goes to the shared pool.
    co_await hop(sharedPool());
    if (!frameworkAvailable())
        co_return;
    const std::optional<Locale> usable = co_await usableLocale(locale);
    if (!usable)
        co_return;
    Log::speech().info("preparing the speech recogniser for %s", usable->identifier());
    // Kept by the framework, and learnt as soon as the model is loaded.
    SpeechFramework::shared().teach(*usable, phrases);
    co_await SpeechFramework::shared().prepare(*usable);
}

Task<void> AppleSpeechEngine::teachDictionary(Locale locale)
{
    const QStringList phrases = co_await dictionaryPhrases();
    co_await hop(sharedPool());
    if (!frameworkAvailable())
        co_return;
    if (const std::optional<Locale> usable = co_await usableLocale(locale))
        SpeechFramework::shared().teach(*usable, phrases);
}

QMetaObject::Connection AppleSpeechEngine::followDictionary()
{
    DictionaryStore& store = DictionaryStore::shared();
    // The store is the context object, so the connection ends with it, or sooner through the
    // returned handle. A second call adds a second connection, and a change would then be taught
    // twice.
    return QObject::connect(&store, &DictionaryStore::entriesChanged, &store,
                            [] { spawnDetached([]() -> Task<void> { co_await teachDictionary(Locale::current()); }); });
}

Task<QStringList> AppleSpeechEngine::dictionaryPhrases()
{
    co_await hop(MainActor::executor());
    co_return DictionaryStore::shared().biasPhrases();
}

Task<std::optional<Locale>> AppleSpeechEngine::usableLocale(Locale locale)
{
    return AppleEngineAvailability::usableLocale(std::move(locale));
}

std::shared_ptr<SpeechTranscriber> AppleSpeechEngine::makeTranscriber(const Locale& locale)
{
    return std::make_shared<SpeechTranscriber>(locale,
                                               QList{SpeechTranscriber::ReportingOption::volatileResults});
}

Task<std::optional<AudioFormat>> AppleSpeechEngine::preferredInputFormat()
{
    co_await hop(m_executor);
    // During a dictation the format is asked for its own transcriber; otherwise a temporary one is
    // made and not kept.
    std::shared_ptr<SpeechTranscriber> transcriber = m_transcriber;
    if (!transcriber)
        transcriber = makeTranscriber(m_locale);
    co_return co_await SpeechFramework::shared().bestAvailableAudioFormat(*transcriber);
}

Task<AsyncStream<TranscriptionChunk>> AppleSpeechEngine::start()
{
    co_await hop(m_executor);
    // A dictation keeps the model: the idle count starts again at its end.
    SystemEngineIdleUnload::shared().holdOff();
    if (!frameworkAvailable())
        throw TranscriptionError::appleUnavailable();
    const std::optional<Locale> usable = co_await usableLocale(m_locale);
    if (!usable)
        throw TranscriptionError::localeUnsupported(m_locale);

    const std::shared_ptr<SpeechTranscriber> transcriber = makeTranscriber(*usable);
    m_transcriber = transcriber;
    co_await ensureModelInstalled(transcriber);

    auto input = AsyncStream<AnalyzerInput>::make();
    // From here on feed() has somewhere to put audio, even before the analyzer starts; chunks that
    // come earlier are dropped.
    m_inputContinuation = input.second;
    const std::shared_ptr<SpeechAnalyzer> analyzer = SpeechFramework::shared().makeAnalyzer(transcriber);
    m_analyzer = analyzer;

    std::optional<AnalysisContext> hints = co_await context();
    if (hints) {
        try {
            co_await analyzer->setContext(std::move(*hints));
        } catch (...) {
            // Recognition runs without the dictionary's hints.
        }
    }
    // Cleared before results() is spawned, or the text of an earlier dictation would lead this
    // one's.
    m_finalizedText.clear();

    auto output = AsyncStream<TranscriptionChunk>::make();
    // Only a weak reference is captured, so the reader does not keep the engine alive. The engine
    // must be owned by a shared_ptr: otherwise the reference is empty and results() stops at the
    // first result.
    auto body = [engine = weak_from_this(), transcriber, continuation = output.second] {
        return results(engine, transcriber, continuation);
    };
    m_resultsTask = spawnDetached(std::move(body));

    co_await analyzer->start(std::move(input.first));
    Log::speech().info("SpeechAnalyzer started for %s", usable->identifier());
    co_return std::move(output.first);
}

Task<void> AppleSpeechEngine::feed(AudioChunk chunk)
{
    co_await hop(m_executor);
    if (m_inputContinuation)
        m_inputContinuation->yield(AnalyzerInput(std::move(chunk.buffer)));
}

Task<void> AppleSpeechEngine::finish()
{
    co_await hop(m_executor);
    if (m_inputContinuation)
        m_inputContinuation->finish();
    // Reset before the wait below, so that audio fed meanwhile is ignored.
    m_inputContinuation.reset();
    if (m_analyzer) {
        // A local copy keeps the analyzer alive if another finish() resets the member during the
        // wait.
        const std::shared_ptr<SpeechAnalyzer> analyzer = m_analyzer;
        // The exception is carried out of the handler because co_await is not allowed inside a
        // catch block.
        std::exception_ptr failure;
        try {
            co_await analyzer->finalizeAndFinishThroughEndOfInput();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            Log::speech().error("finalize failed: %s", localizedDescription(failure));
            // A finish() that ran meanwhile may have let go of the analyzer already.
            if (const std::shared_ptr<SpeechAnalyzer> again = m_analyzer)
                co_await again->cancelAndFinishNow();
        }
    }
    m_analyzer.reset();
    m_transcriber.reset();
    m_resultsTask.reset();
    // Reached with or without an analyzer, so the idle count also starts again when start()
    // stopped early.
    SystemEngineIdleUnload::shared().restart(m_idleUnloadMinutes);
}

Task<QString> AppleSpeechEngine::absorb(SpeechTranscriber::Result result)
{
    co_await hop(m_executor);
    // Final text accumulates, while a volatile result is only appended to the returned copy, and
    // the next result replaces it. Final "Hello ", volatile "wor", final "world" return "Hello",
    // "Hello wor", "Hello world". The stored text keeps its spaces; trimmed, it would join as
    // "Helloworld".
    if (result.isFinal) {
        m_finalizedText += result.text;
        co_return trimSpaces(m_finalizedText);
    }
    co_return trimSpaces(m_finalizedText + result.text);
}

Task<QString> AppleSpeechEngine::settledText()
{
    co_await hop(m_executor);
    // Not trimmed, unlike the texts absorb() returns.
    co_return m_finalizedText;
}

Task<void> AppleSpeechEngine::ensureModelInstalled(std::shared_ptr<SpeechTranscriber> transcriber)
{
    co_await hop(sharedPool());
    SpeechFramework& framework = SpeechFramework::shared();
    // Outside the try block below, so a failure of this query is not turned into
    // modelInstallFailed.
    const QList<Locale> installed = co_await framework.installedLocales();
    QSet<QString> installedTags;
    for (const Locale& locale : installed)
        installedTags.insert(locale.bcp47());
    // One selected locale without an installed match is enough to request the download: with en-US
    // installed and de-DE selected, this ends false. Tags are compared, not Locale objects.
    bool allInstalled = true;
    for (const Locale& locale : transcriber->selectedLocales())
        allInstalled = allInstalled && installedTags.contains(locale.bcp47());
    if (allInstalled)
        co_return;

    std::exception_ptr failure;
    try {
        const std::shared_ptr<AssetInstallationRequest> request = co_await framework.assetInstallationRequest(*transcriber);
        if (!request)
            co_return;
        Log::speech().info("downloading speech model…");
        co_await request->downloadAndInstall();
        Log::speech().info("speech model installed");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw TranscriptionError::modelInstallFailed(localizedDescription(failure));
}

Task<std::optional<AnalysisContext>> AppleSpeechEngine::context()
{
    const QStringList phrases = co_await dictionaryPhrases();
    co_await hop(sharedPool());
    // With none returned, start() skips setContext() altogether.
    if (phrases.isEmpty())
        co_return std::nullopt;
    AnalysisContext context;
    context.contextualStrings.insert(AnalysisContext::ContextualStringsTag::general, phrases);
    Log::speech().info("biasing with %{public}ld dictionary phrase(s)", phrases.size());
    co_return context;
}

Task<void> AppleSpeechEngine::results(std::weak_ptr<AppleSpeechEngine> engine,
                                      std::shared_ptr<SpeechTranscriber> transcriber,
                                      AsyncStream<TranscriptionChunk>::Continuation output)
{
    AsyncStream<SpeechTranscriber::Result> results = transcriber->results();
    std::exception_ptr failure;
    try {
        while (true) {
            std::optional<SpeechTranscriber::Result> result = co_await results.next();
            if (!result)
                break;
            // The strong reference lasts for one turn of the loop. Held across next(), it would
            // keep an abandoned engine alive, and the destructor that cancels the analysis could
            // not run.
            const std::shared_ptr<AppleSpeechEngine> alive = engine.lock();
            if (!alive)
                break;
            const QString text = co_await alive->absorb(std::move(*result));
            output.yield(TranscriptionChunk{text, false});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Log::speech().error("results stream failed: %s", localizedDescription(failure));
        // The stream ends with the error and without a chunk marked final.
        output.finish(failure);
        co_return;
    }
    // Stays empty when the engine is gone; the final chunk is sent all the same, so the reader
    // still sees the stream close in order.
    QString settled;
    if (const std::shared_ptr<AppleSpeechEngine> alive = engine.lock())
        settled = co_await alive->settledText();
    output.yield(TranscriptionChunk{settled, true});
    output.finish();
}

} // namespace zelk
