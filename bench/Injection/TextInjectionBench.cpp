// Time from TextInjector::insert() to the text present in a line edit of another process:
// through AT-SPI, and through the paste (clipboard, XTest Control+V) without the 40 ms wait
// before the keystroke. Starts its own Xvfb and AT-SPI bus with the test services' scripts.

#include "ZELK/Core/TextInjector.h"

#include "FocusWindowProcess.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"
#include "Platform/Pasteboard/X11Pasteboard.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/RuntimeOwner.h"
#include "TestServices.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace zelk;
using namespace std::chrono_literals;

const QString kDictated = QStringLiteral("Привет, world 👋 ");

bool service(const char* action, const QString& name, const QString& root)
{
    return QProcess::execute(QStringLiteral("bash"), {QStringLiteral(ZELK_SERVICE_SCRIPTS "/") + name + QStringLiteral(".sh"),
                                                      QString::fromUtf8(action), root + u'/' + name})
        == 0;
}

struct Layers {
    AtspiAccessibility accessibility{QDBusConnection::sessionBus()};
    X11Pasteboard pasteboard{test::serviceAddress(QStringLiteral("xvfb"))};
    XTestKeySynthesizer keys{test::serviceAddress(QStringLiteral("xvfb"))};
};

void insertThroughAccessibility(benchmark::State& state)
{
    Layers layers;
    TextInjector injector(layers.accessibility, layers.pasteboard, layers.keys);
    test::FocusWindowProcess window;
    if (!window.start({QStringLiteral("bench target"), QString()})
        || !test::spinUntil([&] { return layers.accessibility.focusedElement() != nullptr; }, 30s)) {
        state.SkipWithError("the target window did not get the focus");
        return;
    }
    QString expected;
    for (auto _ : state) {
        expected += kDictated;
        injector.insert(kDictated);
        if (!window.awaitChange(expected)) {
            state.SkipWithError("the text did not arrive");
            return;
        }
    }
    if (injector.pastesInFlight() != 0)
        state.SkipWithError("a paste was used");
}
BENCHMARK(insertThroughAccessibility)->Unit(benchmark::kMillisecond)->UseRealTime();

void insertThroughPaste(benchmark::State& state)
{
    Layers layers;
    ManualClock clock;
    TextInjector injector(layers.accessibility, layers.pasteboard, layers.keys, clock);
    test::FocusWindowProcess window;
    if (!window.start({QStringLiteral("--plain"), QStringLiteral("bench target")})) {
        state.SkipWithError("the target window did not get the focus");
        return;
    }
    QString expected;
    for (auto _ : state) {
        expected += kDictated;
        injector.insert(kDictated);
        // The paste task reaches its first wait, which passes at once.
        QCoreApplication::processEvents();
        clock.advance(40ms);
        if (!window.awaitChange(expected)) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.PauseTiming();
        clock.advance(500ms);
        test::spinUntil([&] { return injector.pastesInFlight() == 0; }, 10s);
        state.ResumeTiming();
    }
}
BENCHMARK(insertThroughPaste)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    const QString services = root.path();
    qputenv("ZELK_TEST_SERVICES", services.toUtf8());
    if (!service("start", QStringLiteral("xvfb"), services) || !service("start", QStringLiteral("atspi"), services)) {
        std::fprintf(stderr, "bench_injection: the X server or the accessibility bus did not start\n");
        service("stop", QStringLiteral("atspi"), services);
        service("stop", QStringLiteral("xvfb"), services);
        return 1;
    }
    test::applyServiceEnvironment();
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        RuntimeOwner runtime;
        QApplication app(argc, argv);
        runtime.setMainExecutor(std::make_unique<QtExecutor>());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        runtime.shutdown();
    }
    service("stop", QStringLiteral("atspi"), services);
    service("stop", QStringLiteral("xvfb"), services);
    return status;
}
