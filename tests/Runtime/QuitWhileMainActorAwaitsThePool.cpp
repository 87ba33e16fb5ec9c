// Quits the event loop while a main-actor task awaits a child at work on the pool, as the
// application does when it quits mid-dictation. The runtime's owner cancels both, runs the
// main executor until the main-actor task has resumed there and ended, and only then stops
// the pool, the clock and the main executor. Exits 0 when the task resumed on the main actor.

#include "Runtime/QtExecutor.h"
#include "Runtime/Runtime.h"

#include <QCoreApplication>

#include <chrono>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    zelk::RuntimeOwner runtime;
    QCoreApplication app(argc, argv);
    runtime.setMainExecutor(std::make_unique<zelk::QtExecutor>());

    bool resumedOnMainActor = false;
    auto task = zelk::spawn(zelk::MainActor::executor(), [&resumedOnMainActor]() -> zelk::Task<void> {
        zelk::Promise<void> childWorking;
        auto child = zelk::spawnDetached([childWorking]() -> zelk::Task<void> {
            childWorking.resolve();
            while (!zelk::isCancelled())
                co_await zelk::sleepFor(1ms);
            co_await zelk::sleepFor(1ms);
        });
        co_await childWorking.value();
        QCoreApplication::quit();
        co_await child.join();
        resumedOnMainActor = zelk::MainActor::isCurrent();
    });
    const int status = QCoreApplication::exec();
    runtime.shutdown();
    return status == 0 && task.isFinished() && resumedOnMainActor ? 0 : 1;
}
