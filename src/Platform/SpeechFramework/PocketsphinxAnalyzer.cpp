#include "PocketsphinxAnalyzer.h"

#include "PocketsphinxDecoder.h"
#include "SpeechFrameworkError.h"

#include <cmath>
#include <vector>

namespace zelk {

namespace {

// The first channel as 16-bit samples, the form the decoder takes.
std::vector<std::int16_t> monoInt16(const AudioBuffer& buffer)
{
    std::vector<std::int16_t> samples(buffer.frameLength());
    const std::size_t stride = buffer.channelStride();
    if (const float* data = buffer.floatChannelData(0)) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const float scaled = std::lrint(data[i * stride] * 32767.0f);
            samples[i] = std::int16_t(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
        }
    } else if (const std::int16_t* data = buffer.int16ChannelData(0)) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = data[i * stride];
    } else {
        samples.clear();
    }
    return samples;
}

} // namespace

PocketsphinxAnalyzer::PocketsphinxAnalyzer(std::shared_ptr<PocketsphinxDecoder> decoder,
                                           std::shared_ptr<SpeechTranscriber> module)
    : m_decoder(std::move(decoder))
    , m_module(std::move(module))
{
}

Task<void> PocketsphinxAnalyzer::setContext(AnalysisContext context)
{
    if (!m_decoder)
        co_return;
    co_await hop(m_decoder->thread());
    // The decoder learns the phrases on its own thread when the analysis begins, so that the
    // capture never waits for it.
    if (m_phase == Phase::fresh) {
        m_phrases = context.contextualStrings.value(AnalysisContext::ContextualStringsTag::general);
        m_casing = PhraseCasing(m_phrases);
    }
}

Task<void> PocketsphinxAnalyzer::start(AsyncStream<AnalyzerInput> input)
{
    if (!m_decoder)
        throw SpeechFrameworkError(QStringLiteral("No speech model for %1 is installed.")
                                       .arg(m_module->selectedLocales().value(0).bcp47()));
    co_await hop(m_decoder->thread());
    // Finished before it started: there is nothing to analyse.
    if (m_phase != Phase::fresh)
        co_return;
    m_phase = Phase::running;
    // The utterance begins in the analysis, which may first wait for the model to load: the
    // start returns at once, and the audio waits in the input meanwhile.
    auto self = shared_from_this();
    auto body = [self, input = std::move(input)]() mutable { return self->analyse(std::move(input)); };
    m_analysis = spawn(m_decoder->thread(), std::move(body));
}

Task<void> PocketsphinxAnalyzer::analyse(AsyncStream<AnalyzerInput> input)
{
    // A finalize or cancel queued before this first step leaves nothing to begin.
    if (m_phase != Phase::running)
        co_return;
    try {
        m_decoder->usePhrases(m_phrases);
    } catch (const SpeechFrameworkError&) {
        // Recognition goes on without the dictionary's phrases, as with a refused context.
    }
    try {
        m_owner = m_decoder->begin();
    } catch (const SpeechFrameworkError& error) {
        m_failed = true;
        m_module->resultsContinuation().finish(std::make_exception_ptr(error));
        co_return;
    }
    while (true) {
        std::optional<AnalyzerInput> next = co_await input.next();
        if (!next)
            co_return;
        if (m_phase == Phase::running && !m_failed && m_decoder->isCurrent(m_owner))
            analyseBuffer(next->buffer);
    }
}

void PocketsphinxAnalyzer::analyseBuffer(const AudioBuffer& buffer)
{
    try {
        m_decoder->process(m_owner, monoInt16(buffer));
        const bool inSpeech = m_decoder->inSpeech();
        if (m_wasInSpeech && !inSpeech) {
            // The speaker paused: the utterance's words are settled.
            report(m_decoder->endUtterance(m_owner, true), true);
        } else if (m_module->reportsVolatileResults()) {
            const QString words = m_decoder->hypothesis();
            if (!words.isEmpty() && words != m_lastVolatile) {
                m_lastVolatile = words;
                report(words, false);
            }
        }
        m_wasInSpeech = inSpeech;
    } catch (const SpeechFrameworkError& error) {
        m_failed = true;
        m_decoder->release(m_owner);
        m_module->resultsContinuation().finish(std::make_exception_ptr(error));
    }
}

void PocketsphinxAnalyzer::report(const QString& words, bool isFinal)
{
    if (isFinal)
        m_lastVolatile.clear();
    if (words.isEmpty())
        return;
    const QString written = m_casing.apply(words);
    const QString text = m_settledBefore ? QLatin1Char(' ') + written : written;
    if (isFinal)
        m_settledBefore = true;
    m_module->resultsContinuation().yield(SpeechTranscriber::Result{text, isFinal});
}

Task<void> PocketsphinxAnalyzer::finalizeAndFinishThroughEndOfInput()
{
    // Without a decoder the analysis never started.
    if (!m_decoder) {
        m_module->resultsContinuation().finish();
        co_return;
    }
    co_await hop(m_decoder->thread());
    if (m_phase == Phase::running && m_analysis) {
        // Everything up to the end of the input is analysed first.
        const TaskHandle<void> analysis = *m_analysis;
        co_await analysis.join();
    }
    if (m_phase == Phase::running) {
        m_phase = Phase::finished;
        if (!m_failed && m_decoder->isCurrent(m_owner)) {
            // On failure the results stay open: the caller cancels.
            const QString words = m_decoder->endUtterance(m_owner, false);
            report(words, true);
        }
    }
    m_phase = Phase::finished;
    m_module->resultsContinuation().finish();
}

Task<void> PocketsphinxAnalyzer::cancelAndFinishNow()
{
    if (!m_decoder) {
        m_module->resultsContinuation().finish();
        co_return;
    }
    co_await hop(m_decoder->thread());
    if (m_phase == Phase::running)
        m_decoder->release(m_owner);
    m_phase = Phase::finished;
    // The analysis stops taking audio, also audio that is still to come.
    if (m_analysis)
        m_analysis->cancel();
    m_module->resultsContinuation().finish();
}

} // namespace zelk
