// A whole dictation through the controller with the Nemotron engine over a scripted model
// installed in the model store: the key, the microphone, the engine, the real clean-up and the
// dictionary on the way to the focused application and the history; and the holder's refusal
// without a usable model file reaching the user as the dictation's error.

#include "DictationWorld.h"
#include "InstalledModel.h"
#include "RuntimeFixture.h"
#include "TestFiles.h"
#include "TextPrinters.h"
#include "TranscribeFixture.h"

#include "ZELK/Transcription/NemotronEngine.h"
#include "ZELK/Transcription/NemotronModels.h"

#include <QDir>
#include <QFile>

#include <string_view>

#include <chrono>

namespace zelk::test {
namespace {

using namespace std::chrono_literals;
using State = DictationController::State;

// Hesitation and a lower-case name the dictionary knows: both the clean-up and the correction
// have something to do. Each step is two of the world's 160-sample buffers.
ScriptedModel spokenModel()
{
    ScriptedModel model;
    model.steps = {{320, "", "um hello"}, {640, "um hello ", "zelk world"}};
    return model;
}

class NemotronDictationTest : public RuntimeTest {
protected:
    NemotronDictationTest()
    {
        // The preference-driven clean-up: the rules, as smart clean-up is off.
        world.make(false, [this] {
            ++enginesMade;
            return std::make_shared<NemotronEngine>(holder, Settings::shared());
        });
    }
    ~NemotronDictationTest() override
    {
        controller().deactivate();
        drain();
        // A paste still restoring the clipboard ends; then the idle unload that a finished
        // dictation asked for is called off, as its sleep would never wake.
        for (int step = 0; step < 100; ++step)
            advance(10ms);
        run(holder->scheduleUnload(0));
        drain();
    }

    DictationController& controller() { return *world.controller; }
    State::Case state() { return controller().state().value(); }
    const Strings strings() { return Settings::shared().strings(); }
    std::uint64_t calls(transcribe_test_call call) const { return transcribe_test_calls(call); }

    // The push-to-talk key going down (and held alone until the dictation shows itself) and
    // up, as the key tap reports it.
    void pressKey()
    {
        const PushToTalkKey key(PushToTalkKey::rightOption);
        world.taps.send(TapEventType::flagsChanged, key.keyCode(), key.flag() | 0x80000);
        drain();
        advance(DictationController::kChordWindow);
    }
    void releaseKey()
    {
        world.taps.send(TapEventType::flagsChanged, PushToTalkKey(PushToTalkKey::rightOption).keyCode(), 0);
        drain();
    }

    TranscribeFixture library;
    InstalledModel model{spokenModel()};
    std::optional<double> downloading;
    std::shared_ptr<NemotronModels> holder =
        std::make_shared<NemotronModels>(model.store, QList<QUrl>{}, [this] { return downloading; });
    int enginesMade = 0;
    LogCapture logs;
    DictationWorld world{clock};
};

TEST_F(NemotronDictationTest, theScriptedSpeechIsCleanedUpCorrectedRecordedAndInserted)
{
    model.install();
    DictionaryStore::shared().add(
        DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("ZELK"), QStringLiteral("zelk")));
    ASSERT_TRUE(controller().activate());

    pressKey();
    ASSERT_EQ(state(), State::listening);
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(world.capture->format, NemotronEngine::targetFormat()) << "the microphone is not in the engine's format";
    EXPECT_EQ(calls(TRANSCRIBE_TEST_OPEN), 1u);

    world.deliver(1);
    world.deliver(2);
    drain();
    EXPECT_EQ(controller().transcript(), QStringLiteral("um hello"));
    world.deliver(3);
    world.deliver(4);
    advance(2s);
    releaseKey();

    const QString inserted = QStringLiteral("Hello ZELK world.");
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(world.accessibility.writes, QStringList{inserted});
    EXPECT_EQ(world.log->events(),
              (QStringList{QStringLiteral("sound Tink after 0 insertions"), QStringLiteral("transcript um hello"),
                           QStringLiteral("transcript um hello zelk world"),
                           QStringLiteral("recorded after 0 insertions"),
                           QStringLiteral("sound Pop after 1 insertions"), QStringLiteral("transcript ")}));
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_FEED), 4u);
    EXPECT_EQ(calls(TRANSCRIBE_TEST_STREAM_FINALIZE), 1u);

    const QList<DictationRun> runs = RunLog::load();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].text, inserted);
    EXPECT_EQ(runs[0].engine, QStringLiteral("Nemotron (streaming)"));
    // Timed from the press: the chord window the key was held through counts.
    EXPECT_DOUBLE_EQ(runs[0].audioSeconds, 2.0 + std::chrono::duration<double>(DictationController::kChordWindow).count());
    EXPECT_EQ(runs[0].corrections,
              (QList<AppliedCorrection>{{QStringLiteral("zelk"), QStringLiteral("ZELK"), 1}}));

    // The next dictation is served by the session already loaded.
    pressKey();
    ASSERT_EQ(state(), State::listening);
    releaseKey();
    EXPECT_EQ(enginesMade, 2);
    EXPECT_EQ(calls(TRANSCRIBE_TEST_OPEN), 1u);
}

TEST_F(NemotronDictationTest, withoutAUsableModelThePressFailsWithTheHoldersMessageAndNothingIsInserted)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
    };
    const Case cases[] = {
        {"no model file", [] {}, strings().errors.modelNotDownloaded},
        {"a model file of another size",
         [&] {
             QDir().mkpath(model.store.baseDirectory() + QStringLiteral("/models"));
             writeFile(model.store.modelPath(), model.bytes.chopped(1));
         },
         strings().errors.modelNotDownloaded},
        {"a download under way", [&] { downloading = 0.42; }, strings().errors.modelDownloading(42)},
    };
    ASSERT_TRUE(controller().activate());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(model.store.modelPath());
        downloading.reset();
        c.arrange();
        ASSERT_EQ(QFile::exists(model.store.modelPath()), std::string_view(c.name) == "a model file of another size");

        pressKey();
        EXPECT_EQ(controller().state(), State::makeError(c.message));
        EXPECT_TRUE(logs.lines().contains(QStringLiteral("app error: ") + c.message));
        releaseKey();
        advance(3s);
        EXPECT_EQ(state(), State::idle);
    }
    EXPECT_EQ(calls(TRANSCRIBE_TEST_OPEN), 0u);
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(world.sounds.played.isEmpty());
    EXPECT_TRUE(RunLog::load().isEmpty());
}

} // namespace
} // namespace zelk::test
