// What the capsule costs while a dictation runs, on Qt's offscreen platform: one level
// update (the meter's new target and the repaint of the meter alone), and one transcript
// update (the text laid out again and the whole capsule repainted), both while the capsule
// still grows word by word (a new shadow for each new width) and once it is at its widest.

#include "BenchMain.h"
#include "Platform/Defaults/InMemoryDefaults.h"
#include "Platform/SpeechFramework/SpeechFramework.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Capsule/HUDView.h"

#include "FakeSpeechFramework.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace zelk;

struct Fixture {
    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        SpeechFramework::setShared(&speech);
        app = std::make_unique<QApplication>(argc, argv);
        settings = std::make_unique<Settings>(defaults);
        settings->setLanguage(AppLanguage::en);
    }

    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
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

const QStringList& words()
{
    static const QStringList list = QStringLiteral(
        "so the plan for tomorrow is to meet at nine in the small room go through the numbers of the "
        "last quarter together and then decide which of the three designs we take to the customer "
        "after lunch and who writes the summary")
                                        .split(u' ');
    return list;
}

void BM_LevelUpdate(benchmark::State& state)
{
    HUDView view(*fixture().settings);
    view.setState(DictationState::listening);
    view.setTranscript(QStringLiteral("the meter moves while the words stay"));
    view.show();
    QCoreApplication::processEvents();
    const QRect meter = view.meterRect().toAlignedRect();
    float level = 0;
    for (auto _ : state) {
        level = level > 0.9f ? 0.05f : level + 0.07f;
        view.setLevel(level);
        view.repaint(meter);
    }
}
BENCHMARK(BM_LevelUpdate);

void transcriptUpdates(benchmark::State& state, bool widest)
{
    HUDView view(*fixture().settings);
    view.setState(DictationState::listening);
    view.show();
    QCoreApplication::processEvents();
    // At its widest, the capsule is already full of text when the measured words arrive.
    const QString lead = widest ? words().join(u' ') + u' ' : QString();
    qsizetype count = 0;
    for (auto _ : state) {
        count = count % 12 + 1;
        view.setTranscript(lead + QStringList(words().mid(0, count)).join(u' '));
        view.repaint();
    }
}

void BM_TranscriptUpdateGrowing(benchmark::State& state)
{
    transcriptUpdates(state, false);
}
BENCHMARK(BM_TranscriptUpdateGrowing);

void BM_TranscriptUpdateAtWidest(benchmark::State& state)
{
    transcriptUpdates(state, true);
}
BENCHMARK(BM_TranscriptUpdateAtWidest);

} // namespace
