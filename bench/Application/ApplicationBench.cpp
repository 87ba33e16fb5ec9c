// What the user waits for, on an X display, an audio server and an accessibility bus of the
// program's own (started with the test services' scripts), the system engine chosen:
//  - launchToReady: from starting the built zelk to its ready line; idle_rss_MB: its resident
//    memory two seconds later, before anything is dictated (goals: under 300 ms, under 60 MB);
//  - pressToCaptureRunning: from Right Alt going down (XTest) to zelk's log line of the running
//    capture (goal: at most 100 ms);
//  - firstPressToCaptureRunning: the same for the first press of a fresh zelk, pressed as soon
//    as it listens for the key, while the recogniser's model may still be loading (goal: at
//    most 100 ms, as for later presses);
//  - pressToCapsuleShown: from Right Alt going down to the capsule's window mapped on the
//    display (goal: at most 50 ms);
//  - releaseToTextInserted: in this process, from the release to the text in a line edit of
//    another process, through the dictation controller over the real capture, output and
//    AT-SPI insertion, with an engine whose final text is ready at once, so the recognizer's
//    own finalisation is left out (goal: at most 5 ms).

#include "FakeTranscriptionEngine.h"
#include "FocusWindowProcess.h"
#include "LogCapture.h"
#include "Platform/Audio/AudioHardware.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/RuntimeOwner.h"
#include "TestServices.h"
#include "ZELK/Core/DictationController.h"
#include "ZELK/Core/TextInjector.h"
#include "ZELK/Settings/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>

namespace {

using namespace zelk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool service(const char* action, const QString& name, const QString& root)
{
    return QProcess::execute(QStringLiteral("bash"), {QStringLiteral(ZELK_SERVICE_SCRIPTS "/") + name + QStringLiteral(".sh"),
                                                      QString::fromUtf8(action), root + u'/' + name})
        == 0;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The built zelk with folders of its own, the system engine chosen, sounds off, its log read
// from standard error.
class Zelk {
public:
    Zelk()
    {
        const QString config = m_home.filePath(QStringLiteral("config"));
        const QString runtime = m_home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(config + QStringLiteral("/org.zelk.ZELK"));
        QDir().mkpath(runtime);
        QFile defaults(config + QStringLiteral("/org.zelk.ZELK/defaults.json"));
        if (defaults.open(QIODevice::WriteOnly)) {
            // Each value is kept with its type.
            const auto typed = [](const char* type, const QJsonValue& value) {
                return QJsonObject{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("value"), value}};
            };
            defaults.write(QJsonDocument(QJsonObject{{QStringLiteral("engine"), typed("string", QStringLiteral("apple"))},
                                                     {QStringLiteral("soundEnabled"), typed("bool", false)},
                                                     {QStringLiteral("launchAtLoginDefaultApplied"), typed("bool", true)}})
                               .toJson());
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("ZELK_LOG_STDERR"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(ZELK_EXECUTABLE));
        m_process.setReadChannel(QProcess::StandardError);
    }

    ~Zelk()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
    }

    void start() { m_process.start(); }
    qint64 pid() const { return m_process.processId(); }

    // Blocks until a new line of the log contains `text`; false after the timeout.
    bool awaitLine(const QByteArray& text, std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (m_process.canReadLine()) {
                if (m_process.readLine().contains(text))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(left.count()));
        }
    }

    // Resident memory in MB, from /proc.
    double residentMB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        return -1;
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

// The display, for the key and for the capsule's window appearing.
class XDisplay {
public:
    XDisplay()
        : m_display(XOpenDisplay(nullptr))
    {
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        m_key = XKeysymToKeycode(m_display, XK_Alt_R);
    }
    ~XDisplay() { XCloseDisplay(m_display); }

    void setKey(bool down)
    {
        XTestFakeKeyEvent(m_display, m_key, down ? True : False, CurrentTime);
        XFlush(m_display);
    }

    // Forgets the events so far.
    void drain()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // Blocks until a window that bypasses the window manager is mapped or unmapped; false
    // after the timeout.
    bool awaitPanel(bool mapped, std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (mapped && event.type == MapNotify && event.xmap.override_redirect)
                    return true;
                if (!mapped && event.type == UnmapNotify)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
    }

private:
    ::Display* m_display;
    KeyCode m_key = 0;
};

void launchToReady(benchmark::State& state)
{
    double rss = 0;
    for (auto _ : state) {
        Zelk zelk;
        const auto started = Clock::now();
        zelk.start();
        if (!zelk.awaitLine("ZELK ready - hold")) {
            state.SkipWithError("zelk did not get ready");
            return;
        }
        state.SetIterationTime(seconds(Clock::now() - started));
        // Idle: started up, the engine prepared, nothing dictated yet.
        test::spinUntil([] { return false; }, 2s);
        rss = std::max(rss, zelk.residentMB());
    }
    state.counters["idle_rss_MB"] = rss;
}
BENCHMARK(launchToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One zelk for the key's benchmarks, warmed up by a first hold (which loads the recognizer);
// ended by main.
std::unique_ptr<Zelk> g_running;

Zelk* runningZelk(XDisplay& display)
{
    if (g_running)
        return g_running.get();
    g_running = std::make_unique<Zelk>();
    Zelk& zelk = *g_running;
    zelk.start();
    if (!zelk.awaitLine("hotkey info: listening for", 60s))
        return nullptr;
    display.setKey(true);
    const bool warm = zelk.awaitLine("audio info: capture started", 60s);
    display.drain();
    display.setKey(false);
    // A press counts only once the dictation is over and the capsule gone.
    if (!warm || !zelk.awaitLine("audio info: capture stopped") || !display.awaitPanel(false))
        return nullptr;
    return &zelk;
}

// Presses the key, measures until `arrived` says the awaited thing came, releases and waits
// until the dictation (of silence) is over.
template <typename Arrived>
void timePresses(benchmark::State& state, Arrived arrived)
{
    XDisplay display;
    Zelk* zelk = runningZelk(display);
    if (!zelk) {
        state.SkipWithError("zelk did not start");
        return;
    }
    for (auto _ : state) {
        display.drain();
        const auto pressed = Clock::now();
        display.setKey(true);
        if (!arrived(*zelk, display)) {
            display.setKey(false);
            state.SkipWithError("nothing came after the press");
            return;
        }
        state.SetIterationTime(seconds(Clock::now() - pressed));
        display.setKey(false);
        if (!zelk->awaitLine("audio info: capture stopped") || !display.awaitPanel(false)) {
            state.SkipWithError("the dictation did not end");
            return;
        }
    }
}

void pressToCaptureRunning(benchmark::State& state)
{
    timePresses(state, [](Zelk& zelk, XDisplay&) { return zelk.awaitLine("audio info: capture started"); });
}
BENCHMARK(pressToCaptureRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void firstPressToCaptureRunning(benchmark::State& state)
{
    // The zelk of the other benchmarks holds the key on this display: a second one could not
    // take it and would never listen for it.
    g_running.reset();
    XDisplay display;
    for (auto _ : state) {
        Zelk zelk;
        zelk.start();
        if (!zelk.awaitLine("hotkey info: listening for", 60s)) {
            state.SkipWithError("zelk did not start");
            return;
        }
        display.drain();
        const auto pressed = Clock::now();
        display.setKey(true);
        if (!zelk.awaitLine("audio info: capture started", 60s)) {
            display.setKey(false);
            state.SkipWithError("nothing came after the press");
            return;
        }
        state.SetIterationTime(seconds(Clock::now() - pressed));
        display.setKey(false);
        if (!zelk.awaitLine("audio info: capture stopped") || !display.awaitPanel(false)) {
            state.SkipWithError("the dictation did not end");
            return;
        }
    }
}
BENCHMARK(firstPressToCaptureRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Timed to the capsule's window being mapped; the capture's line is read afterwards.
void pressToCapsuleShown(benchmark::State& state)
{
    XDisplay display;
    Zelk* zelk = runningZelk(display);
    if (!zelk) {
        state.SkipWithError("zelk did not start");
        return;
    }
    for (auto _ : state) {
        display.drain();
        const auto pressed = Clock::now();
        display.setKey(true);
        if (!display.awaitPanel(true)) {
            display.setKey(false);
            state.SkipWithError("the capsule did not appear");
            return;
        }
        state.SetIterationTime(seconds(Clock::now() - pressed));
        const bool listening = zelk->awaitLine("audio info: capture started");
        display.setKey(false);
        if (!listening || !zelk->awaitLine("audio info: capture stopped") || !display.awaitPanel(false)) {
            state.SkipWithError("the dictation did not end");
            return;
        }
    }
}
BENCHMARK(pressToCapsuleShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void releaseToTextInserted(benchmark::State& state)
{
    Settings::shared().setSoundEnabled(false);
    Settings::shared().setSaveTranscripts(true);
    test::FocusWindowProcess window;
    if (!window.start({QStringLiteral("bench target"), QString()})) {
        state.SkipWithError("the target window did not get the focus");
        return;
    }
    // The audio server's mirror fills once connected; a dictation reads it without waiting.
    if (!test::spinUntil([] { return AudioHardware::shared().defaultSourceID().has_value(); }, 30s)) {
        state.SkipWithError("no microphone on the audio server");
        return;
    }
    test::LogCapture logged;
    test::FakeTranscriptionEngine::Script script;
    script.finalText = QStringLiteral("Please call me tomorrow morning");
    auto log = std::make_shared<test::EventLog>();
    DictationController controller(nullptr, [&] { return std::make_shared<test::FakeTranscriptionEngine>(script, log); });
    // One dictation tells what the controller inserts; each measured one replaces it, selected.
    const auto dictate = [&] {
        controller.startButtonRecording();
        return test::spinUntil([&] { return controller.state().value() == DictationState::listening; }, 30s);
    };
    if (!dictate()) {
        state.SkipWithError((QStringLiteral("the dictation did not start: %1 ").arg(int(controller.state().value())) + logged.lines().join(u'|')).toStdString().c_str());
        return;
    }
    controller.stopButtonRecording();
    test::spinUntil([&] { return controller.state().value() == DictationState::idle && !window.text().isEmpty(); }, 30s);
    const QString inserted = window.text();
    if (inserted.isEmpty()) {
        state.SkipWithError("nothing was inserted");
        return;
    }
    for (auto _ : state) {
        window.command("select 0 " + QByteArray::number(inserted.size()));
        // Forgets the changes seen so far, so that only this dictation's text counts.
        window.awaitChange(QStringLiteral("\u0001"), 0ms);
        if (!dictate()) {
            state.SkipWithError("the dictation did not start");
            return;
        }
        const auto released = Clock::now();
        controller.stopButtonRecording();
        if (!window.awaitChange(inserted, 30s)) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(seconds(Clock::now() - released));
        test::spinUntil([&] { return controller.state().value() == DictationState::idle; }, 10s);
    }
    controller.deactivate();
    test::spinUntil([] { return false; }, 100ms);
}
BENCHMARK(releaseToTextInserted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    const QString services = root.path();
    const QString home = root.filePath(QStringLiteral("home"));
    qputenv("ZELK_TEST_SERVICES", services.toUtf8());
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    const QStringList started = {QStringLiteral("xvfb"), QStringLiteral("pulse"), QStringLiteral("atspi")};
    bool ready = true;
    for (const QString& name : started)
        ready = ready && service("start", name, services);
    int status = 0;
    if (!ready) {
        std::fprintf(stderr, "bench_application: the X server, the audio server or the accessibility bus did not start\n");
        status = 1;
    } else {
        test::applyServiceEnvironment();
        qputenv("QT_QPA_PLATFORM", "xcb");
        RuntimeOwner runtime;
        QApplication app(argc, argv);
        runtime.setMainExecutor(std::make_unique<QtExecutor>());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_running.reset();
        runtime.shutdown();
    }
    for (auto it = started.rbegin(); it != started.rend(); ++it)
        service("stop", *it, services);
    return status;
}
