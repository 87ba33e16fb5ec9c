#pragma once

#include "PhraseCasing.h"
#include "SpeechAnalyzer.h"
#include "SpeechTranscriber.h"
#include "Runtime/TaskHandle.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zelk {

class PocketsphinxDecoder;

// An analysis over the shared pocketsphinx decoder. Its state lives on the decoder's thread.
//
// While its utterance is current: after each buffer the words so far of the utterance go out
// as a volatile result (when they changed and the transcriber asked for volatile results);
// when the speech pauses and at the finalize, the settled words of the utterance go out as a
// final result. Once a newer analysis has started, this one drops its audio and its finalize
// touches nothing of the newer one's. The context's phrases are made likely in the decoder's
// language model for this analysis's utterances only (a later analysis has its own, or none),
// and a recognised phrase is written as the context writes it.
//
// start() does not wait for the model to load: the utterance begins on the decoder's thread
// once it is loaded, and the audio given meanwhile waits in the input. A model that fails to
// load ends the results with the error.
class PocketsphinxAnalyzer final : public SpeechAnalyzer, public std::enable_shared_from_this<PocketsphinxAnalyzer> {
public:
    // `decoder` is none when no model serves the transcriber's locale: start() then fails.
    PocketsphinxAnalyzer(std::shared_ptr<PocketsphinxDecoder> decoder, std::shared_ptr<SpeechTranscriber> module);

    Task<void> setContext(AnalysisContext context) override;
    Task<void> start(AsyncStream<AnalyzerInput> input) override;
    Task<void> finalizeAndFinishThroughEndOfInput() override;
    Task<void> cancelAndFinishNow() override;

private:
    enum class Phase { fresh, running, finished };

    Task<void> analyse(AsyncStream<AnalyzerInput> input);
    void analyseBuffer(const AudioBuffer& buffer);
    void report(const QString& words, bool isFinal);

    std::shared_ptr<PocketsphinxDecoder> m_decoder;
    std::shared_ptr<SpeechTranscriber> m_module;
    // Only on the decoder's thread from here on.
    Phase m_phase = Phase::fresh;
    std::uint64_t m_owner = 0;
    std::optional<TaskHandle<void>> m_analysis;
    bool m_failed = false;
    bool m_wasInSpeech = false;
    bool m_settledBefore = false;
    QString m_lastVolatile;
    QStringList m_phrases;
    PhraseCasing m_casing;
};

} // namespace zelk
