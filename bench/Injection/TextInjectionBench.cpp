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

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <memory>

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

// Inserts the dictated text once more and waits until the window holds all inserted so far;
// false (the benchmark skipped) when it does not arrive.
bool insertAndAwait(benchmark::State& state, TextInjector& injector, test::FocusWindowProcess& window, QString& expected)
{
    expected += kDictated;
    injector.insert(kDictated);
    if (window.awaitChange(expected))
        return true;
    state.SkipWithError("the text did not arrive");
    return false;
}

// The insertions measured the accessibility path only when none fell back to a paste.
void requireNoPaste(benchmark::State& state, const TextInjector& injector)
{
    if (injector.pastesInFlight() != 0)
        state.SkipWithError("a paste was used");
}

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
        if (!insertAndAwait(state, injector, window, expected))
            return;
    }
    requireNoPaste(state, injector);
}
BENCHMARK(insertThroughAccessibility)->Unit(benchmark::kMillisecond)->UseRealTime();

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The same into a GTK 3 entry (a Python program of its own). With argument 1, each insertion
// comes right after a hold of the keyboard ends, as at the release of the push-to-talk key
// (GTK takes its focus away during another client's grab and gives it back after), timed from
// the end of the hold.
void insertThroughAccessibilityIntoGtk(benchmark::State& state)
{
    const bool afterHold = state.range(0) == 1;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(test::serviceAddress(QStringLiteral("xvfb")).constData()));
    Layers layers;
    TextInjector injector(layers.accessibility, layers.pasteboard, layers.keys);
    test::FocusWindowProcess window;
    if (!window.start({QStringLiteral("bench target"), QString()},
                      QStringLiteral(ZELK_GTK_FOCUS_WINDOW))
        || !test::spinUntil([&] { return layers.accessibility.focusedElement() != nullptr; }, 30s)) {
        state.SkipWithError("the GTK target window did not get the focus");
        return;
    }
    QString expected;
    for (auto _ : state) {
        if (afterHold) {
            state.PauseTiming();
            Display* x = display.get();
            XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
            XSync(x, False);
            // Long enough for the window to take notice, as during a spoken sentence.
            test::spinUntil([] { return false; }, 100ms);
            state.ResumeTiming();
            XUngrabKeyboard(x, CurrentTime);
            XSync(x, False);
        }
        if (!insertAndAwait(state, injector, window, expected))
            return;
    }
    requireNoPaste(state, injector);
}
BENCHMARK(insertThroughAccessibilityIntoGtk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
