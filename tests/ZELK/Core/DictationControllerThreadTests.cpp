// The dictation with its real threads: the feed task on the shared pool, the engine as an
// actor of its own, and buffers arriving from a capture thread while the main actor works.

#include "DictationWorld.h"
#include "Runtime/Runtime.h"
#include "Runtime/RuntimeOwner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using State = DictationController::State;

class DictationThreadTest : public ::testing::Test {
protected:
    DictationThreadTest()
    {
        world.script.finalText = QStringLiteral("spoken over threads");
        world.make();
    }
    ~DictationThreadTest() override
    {
        TaskHandle<void> quit = controller().deactivate();
        // Until every task has ended: an engine call that has returned may still have its
        // caller's resumption queued here, and nothing runs this executor afterwards.
        waitFor([&] { return quit.isFinished() && enginesIdle() && RuntimeOwner::current()->tasksInFlight() == 0; });
    }

    DictationController& controller() { return *world.controller; }
    bool waitFor(const std::function<bool()>& done) { return executor.runUntil(done, 20s); }
    bool enginesIdle()
    {
        for (const auto& engine : world.engines) {
            if (engine->inFlight() != 0)
                return false;
        }
        return true;
    }

    ManualExecutor executor;
    ManualClock clock;
    ScopedMainActor mainActor{executor};
    ScopedClock scopedClock{clock};
    SerialExecutor engineActor;
    test::DictationWorld world{clock, &engineActor};
};

TEST_F(DictationThreadTest, audioFromTheCaptureThreadReachesTheEngineInOrderAndTheNewestIsNeverLost)
{
    controller().startButtonRecording();
    ASSERT_TRUE(waitFor([&] { return controller().state() == State::listening; }));

    constexpr int kBuffers = 400;
    std::thread capture([&] {
        for (int marker = 1; marker <= kBuffers; ++marker)
            world.deliver(marker);
    });
    // The main actor keeps working (level reports) while the buffers arrive.
    waitFor([&] { return world.engine().feeds() > 0; });
    capture.join();
    controller().stopButtonRecording();
    ASSERT_TRUE(waitFor([&] { return controller().state() == State::idle; }));

    const QStringList fed = world.fedMarkers();
    ASSERT_FALSE(fed.isEmpty());
    int previous = 0;
    for (const QString& marker : fed) {
        EXPECT_GT(marker.toInt(), previous) << "fed out of order";
        previous = marker.toInt();
    }
    EXPECT_EQ(fed.last(), QString::number(kBuffers)) << "the newest buffer was dropped";
    EXPECT_LE(fed.size(), kBuffers);
    const QStringList events = world.log->events();
    EXPECT_LT(events.lastIndexOf(QStringLiteral("feed %1").arg(kBuffers)), events.indexOf(QStringLiteral("finish")));
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("spoken over threads [clean]")});
    EXPECT_EQ(RunLog::load().size(), 1);
}

TEST_F(DictationThreadTest, deactivationWhileBuffersKeepArrivingEndsEveryTask)
{
    controller().startButtonRecording();
    ASSERT_TRUE(waitFor([&] { return controller().state() == State::listening; }));

    std::atomic<bool> stop{false};
    std::thread capture([&] {
        for (int marker = 1; !stop; ++marker)
            world.deliver(marker);
    });
    waitFor([&] { return world.engine().feeds() > 10; });
    TaskHandle<void> quit = controller().deactivate();
    EXPECT_EQ(controller().state(), State::idle);
    EXPECT_FALSE(world.capture->running());
    stop = true;
    capture.join();

    ASSERT_TRUE(waitFor([&] { return quit.isFinished() && enginesIdle() && world.engine().finishes() == 1; }));
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(RunLog::load().isEmpty());
}

} // namespace
} // namespace zelk
