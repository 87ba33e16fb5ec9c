// From the key's release to the text handed to insertion: the engine's last text (200 words),
// the rule-based clean-up, a dictionary of 200 corrections, the history record and the
// insertion, all through the dictation controller over fakes of the layers underneath. The
// engine and every layer answer at once, so what is measured is the controller's own path.

#include "DictationWorld.h"
#include "Runtime/Runtime.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

using namespace zelk;

// The history and the dictionary live in a folder of their own, never the user's.
struct Sandbox {
    Sandbox()
    {
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (folder.path() + QStringLiteral("/config")).toUtf8());
    }
    int argc = 1;
    char name[6] = "bench";
    char* argv[2] = {name, nullptr};
    QTemporaryDir folder;
    std::unique_ptr<QCoreApplication> app;
};

const QStringList kSyllables = QString::fromUtf8("ka lo ven ti mar sel dor ix pre qua zen bro fal tek nor vis").split(u' ');
const QStringList kWords = QString::fromUtf8("the team will ship this build after we check what the tests say about "
                                             "memory and time on every machine then send notes before lunch")
                               .split(u' ');

// A made-up name of three syllables for entry `i`: "kalovenN".
QString madeUp(int i)
{
    return kSyllables.at(i % 16) + kSyllables.at((i / 16) % 16) + kSyllables.at((i / 7) % 16);
}

// 200 words with a heard phrase of the dictionary in every tenth place and a hesitation now
// and then.
QString lastText(int words, int entries)
{
    QStringList text;
    for (int i = 0; i < words; ++i) {
        if (i % 10 == 5)
            text << madeUp((i * 7) % entries);
        else if (i % 23 == 0)
            text << QStringLiteral("um");
        else
            text << kWords.at(i % kWords.size());
    }
    return text.join(u' ');
}

void releaseToInsertion(benchmark::State& state)
{
    static Sandbox sandbox;
    const int words = int(state.range(0));
    const int entries = int(state.range(1));

    ManualExecutor executor;
    ManualClock clock;
    ScopedMainActor mainActor(executor);
    ScopedPoolOverride pool(executor);
    ScopedClock scopedClock(clock);
    test::DictationWorld world(clock);
    for (int i = 0; i < entries; ++i) {
        DictionaryStore::shared().add(
            DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("Name%1").arg(i), madeUp(i)));
    }
    Settings::shared().setSaveTranscripts(false); // the file append is not the controller's cost
    Settings::shared().setSoundEnabled(false);
    world.script.finalText = lastText(words, entries);
    world.make(false);
    DictationController& controller = *world.controller;

    for (auto _ : state) {
        controller.startButtonRecording();
        executor.runUntilIdle();
        if (controller.state().value() != DictationState::listening)
            throw std::logic_error("the dictation did not start");
        const auto released = std::chrono::steady_clock::now();
        controller.stopButtonRecording();
        executor.runUntilIdle();
        const auto inserted = std::chrono::steady_clock::now();
        if (controller.state().value() != DictationState::idle || world.accessibility.writes.isEmpty())
            throw std::logic_error("the text was not inserted");
        state.SetIterationTime(std::chrono::duration<double>(inserted - released).count());
        world.accessibility.writes.clear();
        clock.advance(std::chrono::seconds(1)); // lets a paste fallback end between dictations
        executor.runUntilIdle();
    }
    state.counters["entries"] = double(DictionaryStore::shared().entries().size());
    controller.deactivate();
    executor.runUntilIdle();
    const QList<DictionaryEntry> all = DictionaryStore::shared().entries();
    for (const DictionaryEntry& entry : all)
        DictionaryStore::shared().delete_(entry);
}

BENCHMARK(releaseToInsertion)->Args({200, 200})->ArgNames({"words", "entries"})->UseManualTime()->Unit(
    benchmark::kMillisecond);

} // namespace
