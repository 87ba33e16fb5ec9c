// Feeding 20 ms buffers (320 samples at 16 kHz) through the transcription session, against the
// same work done by calling the library directly. The difference is the session's own cost
// per call: the hop onto its executor and back, the status checks, the zero-filled records and
// the copy and UTF-8 check of both texts.

#include "ScriptedModel.h"

#include "CTranscribe/transcribe.h"
#include "Runtime/Runtime.h"
#include "ZELKSpeech/TranscribeSession.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zelk;

constexpr int kSamplesPerBuffer = 320;
constexpr int kBuffersPerStream = 1000; // 20 s of speech, then a new stream begins

// A model whose text grows by a word every 100 ms, with a tentative word after it, as a
// dictation's does.
struct BenchModel {
    QTemporaryDir dir;
    QString path;

    BenchModel()
    {
        test::ScriptedModel model;
        std::string committed;
        for (std::uint64_t step = 0; step < kBuffersPerStream / 5 + 1; ++step) {
            model.steps.push_back({step * 5 * kSamplesPerBuffer, committed, " partial"});
            committed += step == 0 ? "word" : " word";
        }
        path = dir.filePath(QStringLiteral("bench.gguf"));
        model.writeTo(path.toStdString());
    }
};

BenchModel& benchModel()
{
    static BenchModel model;
    return model;
}

// The library's work alone: feed, then read both texts, copying their bytes.
void libraryFeedDirect(benchmark::State& state)
{
    if (transcribe_init_backends_default() != 0)
        throw std::runtime_error("backends");
    transcribe_model_load_params load{};
    transcribe_model_load_params_init(&load);
    transcribe_session_params params{};
    transcribe_session_params_init(&params);
    transcribe_session* session = nullptr;
    const QByteArray path = benchModel().path.toUtf8();
    if (transcribe_open(path.constData(), &load, &params, &session) != 0)
        throw std::runtime_error("open");
    transcribe_run_params run{};
    transcribe_run_params_init(&run);
    transcribe_stream_params stream{};
    transcribe_stream_params_init(&stream);
    const std::vector<float> samples(kSamplesPerBuffer, 0.25f);
    int fed = 0;
    for (auto _ : state) {
        if (fed++ % kBuffersPerStream == 0)
            transcribe_stream_begin(session, &run, &stream);
        transcribe_stream_feed(session, samples.data(), kSamplesPerBuffer, nullptr);
        transcribe_stream_text text{};
        transcribe_stream_text_init(&text);
        transcribe_stream_get_text(session, &text);
        benchmark::DoNotOptimize(text.committed_len + text.tentative_len);
    }
    transcribe_session_free(session);
}
BENCHMARK(libraryFeedDirect);

// Runs `state`'s loop inside a task on `caller`, feeding through `session`.
Task<void> feedLoop(benchmark::State& state, TranscribeSession& session)
{
    const std::vector<float> samples(kSamplesPerBuffer, 0.25f);
    int fed = 0;
    for (auto _ : state) {
        if (fed++ % kBuffersPerStream == 0)
            co_await session.beginStream();
        // The caller hands over a buffer of its own, as the engine does.
        auto text = co_await session.feed(samples);
        benchmark::DoNotOptimize(text.committed.size() + text.tentative.size());
    }
}

// The session with caller and actor on one manual executor: the wrapper's own work, without
// any thread hand-off.
void sessionFeedSameThread(benchmark::State& state)
{
    ManualExecutor executor;
    TranscribeSession session(benchModel().path, QStringLiteral("en-US"), TranscribeBackend::auto_, executor);
    auto handle = spawn(executor, [&]() -> Task<void> { co_await feedLoop(state, session); });
    executor.runUntilIdle();
    handle.get();
}
BENCHMARK(sessionFeedSameThread);

// The session as the application runs it: its actor on the shared pool, the caller on another
// executor, so every call crosses threads twice.
void sessionFeedAcrossThreads(benchmark::State& state)
{
    ManualExecutor caller;
    TranscribeSession session(benchModel().path, QStringLiteral("en-US"));
    auto handle = spawn(caller, [&]() -> Task<void> { co_await feedLoop(state, session); });
    if (!caller.runUntil([&] { return handle.isFinished(); }, std::chrono::minutes(10)))
        throw std::runtime_error("timeout");
    handle.get();
}
BENCHMARK(sessionFeedAcrossThreads)->UseRealTime();

} // namespace
