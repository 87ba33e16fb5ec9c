// The dictation history's two costs: reading the whole file at a reload (every delete and
// clear, and each launch) and appending one line per dictation, measured on a file of about
// 10 MB.

#include "ZELK/History/RunLog.h"
#include "ZELK/History/RunStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace zelk;

DictationRun run(int index)
{
    return DictationRun(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC), QStringLiteral("Nemotron (streaming)"),
                        3.25, 0.4,
                        QStringLiteral("Dictation number %1: ").arg(index)
                            + QStringLiteral("the quick brown fox jumps over the lazy dog, ёжик в тумане. ").repeated(4),
                        QList<AppliedCorrection>{{QStringLiteral("zelk"), QStringLiteral("ZELK"), 1}});
}

// A data folder of its own with a history of about `megabytes` MB; gives the record count.
int prepare(QTemporaryDir& home, int megabytes)
{
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QDir().mkpath(RunLog::directoryPath());
    QFile file(RunLog::runsPath());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    int count = 0;
    qint64 size = 0;
    while (size < qint64(megabytes) * 1024 * 1024) {
        const QByteArray line = run(count++).encoded().value() + '\n';
        file.write(line);
        size += line.size();
    }
    return count;
}

void loadHistory(benchmark::State& state)
{
    QTemporaryDir home;
    const int count = prepare(home, int(state.range(0)));
    for (auto _ : state) {
        const QList<DictationRun> runs = RunLog::load();
        if (runs.size() != count)
            state.SkipWithError("records lost");
        benchmark::DoNotOptimize(runs.data());
    }
    state.counters["records"] = count;
    state.SetBytesProcessed(state.iterations() * QFileInfo(RunLog::runsPath()).size());
}
BENCHMARK(loadHistory)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void recordOneRun(benchmark::State& state)
{
    QTemporaryDir home;
    prepare(home, 10);
    RunStore::resetShared();
    RunStore::shared(); // loaded once, as the history view would have done
    int index = 0;
    for (auto _ : state)
        RunLog::record(run(index++), true);
    RunStore::resetShared();
}
BENCHMARK(recordOneRun)->Unit(benchmark::kMicrosecond);

} // namespace
