// The model download end to end: a 200 MB body from our own server on 127.0.0.1, received,
// written, hashed while it arrives, verified and installed. Reports the throughput, and the
// time from the last byte to the installed file (goal: under 0.1 s).

#include "HttpTestServer.h"

#include "Runtime/Runtime.h"
#include "ZELKSpeech/ModelStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 kBodyBytes = 200 * 1'000'000;

const QByteArray& body()
{
    static const QByteArray bytes = [] {
        QByteArray data(kBodyBytes, Qt::Uninitialized);
        quint32 state = 7;
        for (qint64 i = 0; i < kBodyBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            data[i] = char(state >> 24);
        }
        return data;
    }();
    return bytes;
}

// Runs one download of `file` from `server` into `store`; gives when the file was in place.
Clock::time_point downloadOnce(benchmark::State& state, zelk::ManualExecutor& executor, const zelk::ModelStore& store,
                               const zelk::test::HttpTestServer& server)
{
    QFile::remove(store.modelPath());
    std::atomic<Clock::rep> installed{0};
    auto download = zelk::spawn(executor, store.download(server.url("/model"), [&](double fraction) {
        if (fraction == 1.0)
            installed = Clock::now().time_since_epoch().count();
    }));
    if (!executor.runUntil([&] { return download.isFinished(); }, std::chrono::minutes(5))) {
        state.SkipWithError("download did not end");
        return {};
    }
    try {
        download.get();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return {};
    }
    return Clock::time_point(Clock::duration(installed.load()));
}

struct Setup {
    const QByteArray& file = body();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    QTemporaryDir dir;
    const zelk::ModelStore store{dir.path(), {file.size(), digest}};
    zelk::ManualExecutor executor;
};

// Receiving, writing and hashing 200 MB, then verifying and installing.
void BM_DownloadAndVerify(benchmark::State& state)
{
    Setup setup;
    zelk::test::HttpTestServer server([&](const zelk::test::HttpRequest&) { return zelk::test::HttpResponse::ok(setup.file); });
    for (auto _ : state) {
        if (downloadOnce(state, setup.executor, setup.store, server) == Clock::time_point())
            return;
    }
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// From the last byte to the installed file: the server holds the last byte back until the
// client has taken in the rest, then sends it and notes the time.
void BM_LastByteToInstalled(benchmark::State& state)
{
    Setup setup;
    std::atomic<Clock::rep> lastByte{0};
    zelk::test::HttpTestServer server([&](const zelk::test::HttpRequest&) {
        zelk::test::HttpResponse response = zelk::test::HttpResponse::ok(setup.file);
        response.stallAfter = kBodyBytes - 1;
        response.resumeAfter = std::chrono::milliseconds(1500);
        response.onResumed = [&] { lastByte = Clock::now().time_since_epoch().count(); };
        return response;
    });
    double worst = 0;
    for (auto _ : state) {
        const Clock::time_point installed = downloadOnce(state, setup.executor, setup.store, server);
        if (installed == Clock::time_point())
            return;
        const double seconds = std::chrono::duration<double>(installed - Clock::time_point(Clock::duration(lastByte.load()))).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
    }
    state.counters["worst_ms"] = benchmark::Counter(worst * 1000);
}
BENCHMARK(BM_LastByteToInstalled)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
