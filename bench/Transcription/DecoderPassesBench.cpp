// What pocketsphinx's searches after the first pass are worth, on sentences spoken by
// espeak-ng: for each setting of the flat-lexicon search (-fwdflat) and the best-path search
// (-bestpath), the word error rate over the test set, each sentence one utterance, and the time
// that ending one long utterance (the whole set spoken without a break, about 40 s) takes.
//  - decoderPasses/flat:F/best:B: word_error_rate_percent, long_utterance_end_ms.

#include "SpokenAudio.h"

#include "Platform/SpeechFramework/PocketsphinxDecoder.h"
#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"

#include <QRegularExpression>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

const QStringList kTestSet = {
    QStringLiteral("Please call me tomorrow morning."),
    QStringLiteral("The meeting has been moved to Thursday afternoon."),
    QStringLiteral("Send the report to the whole team before lunch."),
    QStringLiteral("I think we should buy a new printer for the office."),
    QStringLiteral("Remind me to water the plants on Sunday."),
    QStringLiteral("The weather will be cold and windy this week."),
    QStringLiteral("Can you book a table for four people at seven?"),
    QStringLiteral("She read the whole book in one evening."),
    QStringLiteral("Turn left at the next light and park near the station."),
    QStringLiteral("We need more time to finish the project."),
    QStringLiteral("My brother lives in a small house by the river."),
    QStringLiteral("The train to the city leaves every hour."),
};

QStringList words(const QString& text)
{
    static const QRegularExpression notWord(QStringLiteral("[^a-z' ]"));
    return text.toLower().replace(notWord, QStringLiteral(" ")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Substitutions, deletions and insertions that turn `reference` into `heard`.
int editDistance(const QStringList& reference, const QStringList& heard)
{
    std::vector<int> row(std::size_t(heard.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const int above = row[std::size_t(j)];
            const int cost = reference[i - 1] == heard[j - 1] ? 0 : 1;
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}

std::vector<std::int16_t> int16(const std::vector<float>& samples)
{
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](float sample) {
        return std::int16_t(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f));
    });
    return out;
}

// Decodes `samples` as one utterance, in the capture's 100 ms buffers; gives the words and
// how long ending the utterance took.
std::pair<QString, double> decode(PocketsphinxDecoder& decoder, const std::vector<std::int16_t>& samples)
{
    const std::uint64_t owner = decoder.begin();
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, samples.size() - at);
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
    std::vector<std::vector<std::int16_t>> spoken;
    std::vector<std::int16_t> all;
    for (const QString& sentence : kTestSet) {
        spoken.push_back(int16(test::SpokenAudio::samples(sentence, 0.3)));
        all.insert(all.end(), spoken.back().begin(), spoken.back().end());
    }
    if (models.isEmpty() || std::any_of(spoken.begin(), spoken.end(), [](const auto& s) { return s.empty(); })) {
        state.SkipWithError("espeak-ng, sox and pocketsphinx-en-us are needed");
        return;
    }
    const PocketsphinxSpeechFramework::Model& model = models.first();
    PocketsphinxDecoder decoder(model.acousticModel, model.dictionary, model.languageModel,
                                PocketsphinxDecoder::Passes{state.range(0) != 0, state.range(1) != 0});
    decoder.load();

    int errors = 0;
    int referenceWords = 0;
    double longEnd = 0;
    for (auto _ : state) {
        errors = 0;
        referenceWords = 0;
        for (std::size_t i = 0; i < spoken.size(); ++i) {
            const QStringList reference = words(kTestSet[qsizetype(i)]);
            errors += editDistance(reference, words(decode(decoder, spoken[i]).first));
            referenceWords += int(reference.size());
        }
        longEnd = decode(decoder, all).second;
    }
    state.counters["word_error_rate_percent"] = 100.0 * errors / referenceWords;
    state.counters["long_utterance_end_ms"] = longEnd;
    state.counters["long_utterance_s"] = double(all.size()) / 16000.0;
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
