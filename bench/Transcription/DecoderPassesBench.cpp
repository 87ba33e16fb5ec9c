// What pocketsphinx's searches after the first pass are worth, on the dictation set: for each
// setting of the flat-lexicon search (-fwdflat) and the best-path search (-bestpath), the
// decoder alone, each sentence one utterance fed in the capture's 100 ms buffers.
//  - decoderPasses/flat:F/best:B:
//      word_error_rate_percent  over the whole set;
//      mean_end_ms              ending one sentence's utterance, once its audio was decoded;
//      long_utterance_end_ms    ending one utterance that holds the whole set without a break.

#include "DictationSet.h"

#include "Platform/SpeechFramework/PocketsphinxDecoder.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;
using bench::DictationSet;

constexpr std::size_t kBufferFrames = 1600; // 100 ms at 16 kHz, as the capture delivers it

// Decodes `samples` as one utterance; gives the words and how long ending the utterance took.
std::pair<QString, double> decode(PocketsphinxDecoder& decoder, const std::vector<std::int16_t>& samples)
{
    const std::uint64_t owner = decoder.begin();
    for (std::size_t at = 0; at < samples.size(); at += kBufferFrames) {
        const std::size_t count = std::min(kBufferFrames, samples.size() - at);
        decoder.process(owner, std::span(samples.data() + at, count));
    }
    const auto ending = Clock::now();
    const QString heard = decoder.endUtterance(owner, false);
    return {heard, std::chrono::duration<double, std::milli>(Clock::now() - ending).count()};
}

void decoderPasses(benchmark::State& state)
{
    const QList<PocketsphinxSpeechFramework::Model> models =
        PocketsphinxSpeechFramework(PocketsphinxSpeechFramework::standardModelRoot()).installedModels();
    const std::vector<DictationSet::Sentence>& sentences = DictationSet::sentences();
    if (models.isEmpty() || sentences.empty()) {
        state.SkipWithError("festival, sox and pocketsphinx-en-us are needed");
        return;
    }
    std::vector<std::vector<std::int16_t>> spoken;
    std::vector<std::int16_t> all;
    for (const DictationSet::Sentence& sentence : sentences) {
        spoken.push_back(DictationSet::int16(sentence.samples));
        all.insert(all.end(), spoken.back().begin(), spoken.back().end());
    }
    const PocketsphinxSpeechFramework::Model& model = models.first();
    PocketsphinxDecoder decoder(model.acousticModel, model.dictionary, model.languageModel,
                                PocketsphinxDecoder::Passes{state.range(0) != 0, state.range(1) != 0});
    decoder.load();

    int errors = 0;
    int referenceWords = 0;
    double endTotal = 0;
    double longEnd = 0;
    for (auto _ : state) {
        errors = 0;
        referenceWords = 0;
        endTotal = 0;
        for (std::size_t i = 0; i < spoken.size(); ++i) {
            const auto [heard, endMs] = decode(decoder, spoken[i]);
            errors += DictationSet::wordErrors(sentences[i].text, heard);
            referenceWords += int(DictationSet::words(sentences[i].text).size());
            endTotal += endMs;
        }
        longEnd = decode(decoder, all).second;
    }
    state.counters["word_error_rate_percent"] = 100.0 * errors / referenceWords;
    state.counters["mean_end_ms"] = endTotal / double(spoken.size());
    state.counters["long_utterance_end_ms"] = longEnd;
    state.counters["long_utterance_s"] = double(all.size()) / 16000.0;
    state.counters["words"] = referenceWords;
}
BENCHMARK(decoderPasses)
    ->ArgNames({"flat", "best"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
