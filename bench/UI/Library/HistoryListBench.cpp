// What a long history costs the main window, on Qt's offscreen platform with 20,000 records
// in memory: opening the transcriptions section (the view built, laid out and painted once),
// and one keystroke in its search field (the records filtered, the list rebuilt and painted),
// once the folded texts are ready and once before any folding.

#include "BenchMain.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "Platform/SpeechFramework/SpeechFramework.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/RuntimeOwner.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/History/RunStore.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Library/TranscriptionList.h"

#include "FakeSpeechFramework.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace zelk;

constexpr int kRecords = 20000;

const QStringList& sentences()
{
    static const QStringList list = {
        QStringLiteral("Remind me to send the quarterly report to Anna before Friday."),
        QStringLiteral("Привет! Созвонимся завтра в десять, я пришлю ссылку на встречу."),
        QStringLiteral("Open the Claude Code settings and turn on the new theme, then restart the app."),
        QStringLiteral("The café on the corner opens at eight; let's meet there and walk over together."),
        QStringLiteral("Ship it once the tests pass and the screenshots look right in both languages."),
        QStringLiteral("Напомни купить ёлку и гирлянду, и позвонить маме вечером."),
    };
    return list;
}

DictationRun record(int index)
{
    const QStringList& pool = sentences();
    QString text = QStringLiteral("Note %1. ").arg(index) + pool[index % pool.size()];
    if (index % 3 == 0)
        text += u' ' + pool[(index / 3) % pool.size()];
    std::optional<QList<AppliedCorrection>> corrections;
    if (index % 7 == 0)
        corrections = QList<AppliedCorrection>{{QStringLiteral("cloud code"), QStringLiteral("Claude Code"), 1}};
    return DictationRun(QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(index * 37).toUTC(),
                        QStringLiteral("Nemotron (streaming)"), 3.5, 0.4, text, corrections);
}

struct Fixture {
    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        SpeechFramework::setShared(&speech);
        app = std::make_unique<QApplication>(argc, argv);
        // The copy confirmations of the rows run on the main actor: Qt's event loop here.
        RuntimeOwner::current()->setMainExecutor(std::make_unique<QtExecutor>());
        settings = std::make_unique<Settings>(defaults);
        settings->setLanguage(AppLanguage::en);

        QDir().mkpath(RunLog::directoryPath());
        QFile file(RunLog::runsPath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int i = 0; i < kRecords; ++i)
            file.write(record(i).encoded().value() + '\n');
        file.close();
        RunStore::shared().reload();
    }

    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QTemporaryDir home;
    // No speech engine is asked anything here.
    test::FakeSpeechFramework speech;
    std::unique_ptr<QApplication> app;
    InMemoryDefaults defaults;
    std::unique_ptr<Settings> settings;
};

Fixture& fixture()
{
    return bench::sharedFixture<Fixture>();
}

std::unique_ptr<TranscriptionList> openList()
{
    auto list = std::make_unique<TranscriptionList>(*fixture().settings);
    list->resize(660, 560);
    list->show();
    QApplication::processEvents();
    list->repaint();
    return list;
}

// Lets the background folding of the texts run to its end.
void foldEverything()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void openHistorySection(benchmark::State& state)
{
    fixture();
    if (RunStore::shared().runs().size() != kRecords)
        state.SkipWithError("history not loaded");
    for (auto _ : state) {
        auto list = openList();
        benchmark::DoNotOptimize(list.get());
        state.PauseTiming();
        list.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["records"] = double(RunStore::shared().runs().size());
}
BENCHMARK(openHistorySection)->Unit(benchmark::kMillisecond)->UseRealTime();

// One character typed into an empty search field, then the list painted.
void typeOneKey(benchmark::State& state, bool folded)
{
    auto list = openList();
    if (folded)
        foldEverything();
    for (auto _ : state) {
        list->searchField()->setText(QStringLiteral("c"));
        list->repaint();
        state.PauseTiming();
        if (list->listedIds().isEmpty())
            state.SkipWithError("the query matched nothing");
        list->searchField()->clear();
        QApplication::processEvents();
        if (!folded) {
            list = nullptr;
            list = openList();
        }
        state.ResumeTiming();
    }
}

void searchKeystroke(benchmark::State& state)
{
    typeOneKey(state, true);
}
BENCHMARK(searchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void searchKeystrokeBeforeFolding(benchmark::State& state)
{
    typeOneKey(state, false);
}
BENCHMARK(searchKeystrokeBeforeFolding)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
