// The system speech engine over pocketsphinx on speech made by the tests' helper (festival's
// HTS voice). The decoder is loaded once, before the measurements.
//  - appleSpeechEngineThroughput: the whole dictation (start, the audio fed as fast as the
//    engine takes it, finish, final chunk); its real-time factor is that time over the
//    audio's length.
//  - appleSpeechEngineLive: the audio fed at its own pace, as the capture delivers it; what
//    counts is the time from finish() to the final chunk, the wait after the key's release.
//  - releaseToFinalText/15 and /60: the same after 15 s and 60 s of speech without a pause
//    long enough to end the utterance, the case where the decoder's work at the end of an
//    utterance grows with its length (goal: at most 300 ms).
//  - wordErrorRate: the whole dictation set, each sentence one dictation fed as fast as the
//    engine takes it; the word error rate of the engine's final text.
//  - endingCost: the first sentences of the set fed at their own pace; the mean time from
//    finish() to the final text for utterances of about 3 s.

#include "BenchMain.h"
#include "DictationSet.h"
#include "SpokenAudio.h"

#include "Platform/SpeechFramework/PocketsphinxSpeechFramework.h"
#include "Runtime/Runtime.h"
#include "ZELK/Transcription/AppleSpeechEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace zelk;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kBufferFrames = 1600; // 100 ms at 16 kHz, as the capture delivers it
const QString kSentence = QStringLiteral("Please call me tomorrow morning.");

// What the engine needs around it: a data folder of its own for the dictionary, a Qt
// application and a main actor that runs on the benchmark's thread.
struct Environment {
    Environment()
    {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    }

    QTemporaryDir home;
    int argc = 1;
    char name[6] = "bench";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    ManualExecutor mainActor;
    ScopedMainActor installed{mainActor};
};

Environment& environment()
{
    return bench::sharedFixture<Environment>();
}

// Runs the main actor's jobs on this thread until `task` has finished.
template <typename T>
T await(Task<T> task)
{
    ManualExecutor& mainActor = environment().mainActor;
    auto handle = spawn(mainActor, std::move(task));
    mainActor.runUntil([&] { return handle.isFinished(); }, std::chrono::minutes(2));
    return handle.get();
}

struct Timing {
    Seconds total{};
    Seconds finishToFinal{};
    QString text;
};

Task<Timing> dictate(const std::vector<float>& samples, bool live)
{
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    auto engine = std::make_shared<AppleSpeechEngine>(Locale(QStringLiteral("en_US")));
    AsyncStream<TranscriptionChunk> stream = co_await engine->start();
    const AudioFormat format = PocketsphinxSpeechFramework::audioFormat();
    for (std::size_t at = 0; at < samples.size(); at += kBufferFrames) {
        const std::size_t end = std::min(samples.size(), at + kBufferFrames);
        AudioBuffer buffer(format, std::vector<float>(samples.begin() + long(at), samples.begin() + long(end)));
        co_await engine->feed(AudioChunk(std::move(buffer)));
        if (live)
            co_await sleepFor(std::chrono::milliseconds(100));
    }
    const auto finishing = Clock::now();
    co_await engine->finish();
    Timing timing;
    while (std::optional<TranscriptionChunk> chunk = co_await stream.next()) {
        if (chunk->isFinal)
            timing.text = chunk->text;
    }
    const auto done = Clock::now();
    timing.total = done - begin;
    timing.finishToFinal = done - finishing;
    co_return timing;
}

const std::vector<float>& sentence()
{
    static const std::vector<float> samples = test::SpokenAudio::samples(kSentence);
    return samples;
}

bool ready(benchmark::State& state)
{
    environment();
    if (sentence().empty()
        || PocketsphinxSpeechFramework(PocketsphinxSpeechFramework::standardModelRoot()).installedModels().isEmpty()) {
        state.SkipWithError("festival, sox and pocketsphinx-en-us are needed");
        return false;
    }
    // The first dictation of the process loads the decoder.
    static const bool loaded = (await(dictate(sentence(), false)), true);
    return loaded;
}

void report(benchmark::State& state, Seconds total, Seconds finishToFinal, const QString& text)
{
    const double runs = double(state.iterations());
    const double audioSeconds = double(sentence().size()) / 16000.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["real_time_factor"] = total.count() / runs / audioSeconds;
    state.counters["finish_to_final_ms"] = finishToFinal.count() / runs * 1000.0;
    state.SetLabel("heard: " + text.toStdString());
}

using bench::DictationSet;

void run(benchmark::State& state, bool live)
{
    if (!ready(state))
        return;
    Seconds total{};
    Seconds finishToFinal{};
    QString text;
    for (auto _ : state) {
        const Timing timing = await(dictate(sentence(), live));
        state.SetIterationTime(live ? timing.finishToFinal.count() : timing.total.count());
        total += timing.total;
        finishToFinal += timing.finishToFinal;
        text = timing.text;
    }
    report(state, total, finishToFinal, text);
}

// `seconds` of speech: a passage spoken by the helper, repeated as often as needed.
std::vector<float> speech(double seconds)
{
    static const std::vector<float> passage = test::SpokenAudio::samples(
        QStringLiteral("The meeting has been moved to Thursday afternoon, so send the report to the whole team "
                       "before lunch, and remind me to water the plants on Sunday while the weather is cold."),
        0.1);
    std::vector<float> samples;
    const std::size_t wanted = std::size_t(seconds * 16000);
    while (!passage.empty() && samples.size() < wanted)
        samples.insert(samples.end(), passage.begin(), passage.begin() + long(std::min(passage.size(), wanted - samples.size())));
    return samples;
}

void releaseToFinalText(benchmark::State& state)
{
    if (!ready(state))
        return;
    const std::vector<float> samples = speech(double(state.range(0)));
    QString text;
    for (auto _ : state) {
        const Timing timing = await(dictate(samples, true));
        state.SetIterationTime(timing.finishToFinal.count());
        text = timing.text;
    }
    state.counters["audio_s"] = double(samples.size()) / 16000.0;
    state.counters["heard_words"] = double(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}
BENCHMARK(releaseToFinalText)->Arg(15)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void appleSpeechEngineThroughput(benchmark::State& state)
{
    run(state, false);
}
BENCHMARK(appleSpeechEngineThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void appleSpeechEngineLive(benchmark::State& state)
{
    run(state, true);
}
BENCHMARK(appleSpeechEngineLive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The word error rate of the engine's final texts over the dictation set.
void wordErrorRate(benchmark::State& state)
{
    if (!ready(state))
        return;
    const std::vector<DictationSet::Sentence>& sentences = DictationSet::sentences();
    if (sentences.empty()) {
        state.SkipWithError("the dictation set could not be spoken");
        return;
    }
    int errors = 0;
    int words = 0;
    for (auto _ : state) {
        errors = 0;
        words = 0;
        for (const DictationSet::Sentence& sentence : sentences) {
            const Timing timing = await(dictate(sentence.samples, false));
            errors += DictationSet::wordErrors(sentence.text, timing.text);
            words += int(DictationSet::words(sentence.text).size());
        }
    }
    state.counters["word_error_rate_percent"] = 100.0 * errors / words;
    state.counters["words"] = words;
}
BENCHMARK(wordErrorRate)->Unit(benchmark::kMillisecond)->Iterations(1);

// The wait after the release for short dictations, over several sentences.
void endingCost(benchmark::State& state)
{
    if (!ready(state))
        return;
    const std::vector<DictationSet::Sentence>& all = DictationSet::sentences();
    const std::size_t count = std::min<std::size_t>(all.size(), std::size_t(state.range(0)));
    if (count == 0) {
        state.SkipWithError("the dictation set could not be spoken");
        return;
    }
    Seconds finishToFinal{};
    double audio = 0;
    for (auto _ : state) {
        finishToFinal = {};
        audio = 0;
        for (std::size_t i = 0; i < count; ++i) {
            finishToFinal += await(dictate(all[i].samples, true)).finishToFinal;
            audio += double(all[i].samples.size()) / 16000.0;
        }
        state.SetIterationTime(finishToFinal.count() / double(count));
    }
    state.counters["mean_audio_s"] = audio / double(count);
    state.counters["mean_finish_to_final_ms"] = finishToFinal.count() / double(count) * 1000.0;
}
BENCHMARK(endingCost)->Arg(12)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
