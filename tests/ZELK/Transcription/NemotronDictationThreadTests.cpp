// The whole Nemotron dictation with its real threads: the model loading and the session's
// stream on the shared pool, the engine as an actor of its own, buffers arriving from a capture
// thread while the main actor works. Also run under ThreadSanitizer.

#include "DictationWorld.h"
#include "InstalledModel.h"
#include "TextPrinters.h"
#include "TranscribeFixture.h"

#include "Runtime/Runtime.h"
#include "ZELK/Transcription/NemotronEngine.h"
#include "ZELK/Transcription/NemotronModels.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelk::test {
namespace {

using namespace std::chrono_literals;
using State = DictationController::State;

// Two of the world's 160-sample buffers per step.
ScriptedModel spokenModel()
{
    ScriptedModel model;
    model.steps = {{320, "", "um hello"}, {640, "um hello ", "over threads"}};
    return model;
}

class NemotronDictationThreadTest : public ::testing::Test {
protected:
    NemotronDictationThreadTest()
    {
        model.install();
        // No idle unload: its sleep on the manual clock would outlive the test.
        Settings::shared().setModelUnloadMinutes(0);
        world.make(false, [this] { return std::make_shared<NemotronEngine>(holder, Settings::shared()); });
    }
    ~NemotronDictationThreadTest() override
    {
        TaskHandle<void> quit = world.controller->deactivate();
        waitFor([&] { return quit.isFinished(); });
        Settings::shared().setModelUnloadMinutes(m_unloadMinutes);
    }

    bool waitFor(const std::function<bool()>& done) { return executor.runUntil(done, 20s); }
    void sendKey(bool down)
    {
        const PushToTalkKey key(PushToTalkKey::rightOption);
        world.taps.send(TapEventType::flagsChanged, key.keyCode(), down ? key.flag() | 0x80000 : 0);
    }

    const qint64 m_unloadMinutes = Settings::shared().modelUnloadMinutes();
    ManualExecutor executor;
    ManualClock clock;
    ScopedMainActor mainActor{executor};
    ScopedClock scopedClock{clock};
    TranscribeFixture library;
    InstalledModel model{spokenModel()};
    std::shared_ptr<NemotronModels> holder =
        std::make_shared<NemotronModels>(model.store, QList<QUrl>{}, [] { return std::nullopt; });
    DictationWorld world{clock};
};

TEST_F(NemotronDictationThreadTest, theTextHeardFromTheCaptureThreadIsCleanedUpRecordedAndInserted)
{
    ASSERT_TRUE(world.controller->activate());
    sendKey(true);
    // Held alone through the chord window, the dictation shows itself.
    ASSERT_TRUE(waitFor([&] { return clock.pendingTimers() > 0; }));
    clock.advance(DictationController::kChordWindow);
    ASSERT_TRUE(waitFor([&] { return world.controller->state() == State::listening; }));

    std::thread capture([&] {
        for (int marker = 1; marker <= 4; ++marker)
            world.deliver(marker);
    });
    const bool heard = waitFor([&] { return world.controller->transcript() == QStringLiteral("um hello over threads"); });
    capture.join();
    ASSERT_TRUE(heard);
    sendKey(false);
    ASSERT_TRUE(waitFor([&] { return world.controller->state() == State::idle; }));

    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("Hello over threads.")});
    const QList<DictationRun> runs = RunLog::load();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].text, QStringLiteral("Hello over threads."));
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_OPEN), 1u);
    EXPECT_EQ(transcribe_test_calls(TRANSCRIBE_TEST_STREAM_FINALIZE), 1u);
}

} // namespace
} // namespace zelk::test
