// From the launch of the built zelk to its ready line, and its resident memory once started
// and idle, with the system engine chosen (its model loaded at launch, no download): first
// with the model loaded, then after the idle unload has let it go (the unload comes after
// seconds here instead of minutes, through ZELK_MODEL_UNLOAD_SECONDS). Starts its own Xvfb,
// PulseAudio and AT-SPI bus with the test services' scripts. Goals: ready under 300 ms, idle
// memory under 150 MB with the model loaded and under 60 MB after the unload.

#include "ProcessSignal.h"
#include "QtWait.h"
#include "Runtime/RuntimeOwner.h"
#include "TestServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

const QStringList kServices{QStringLiteral("xvfb"), QStringLiteral("pulse"), QStringLiteral("atspi")};

bool service(const char* action, const QString& name, const QString& root)
{
    return QProcess::execute(QStringLiteral("bash"), {QStringLiteral(ZELK_SERVICE_SCRIPTS "/") + name + QStringLiteral(".sh"),
                                                      QString::fromUtf8(action), root + u'/' + name})
        == 0;
}

// Resident memory of `pid` in kilobytes, or -1.
qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Long enough for the loaded figure to be read first (past the tray host wait), short enough
// to keep the run brief.
constexpr int kUnloadSeconds = 10;

void launchToReady(benchmark::State& state)
{
    double loadedTotal = 0;
    double unloadedTotal = 0;
    int measured = 0;
    for (auto _ : state) {
        // A home of its own with the system engine chosen, as a returning user's would be.
        QTemporaryDir home;
        QDir().mkpath(home.path() + QStringLiteral("/config/org.zelk.ZELK"));
        QDir().mkpath(home.path() + QStringLiteral("/data/ZELK"));
        QDir().mkpath(home.path() + QStringLiteral("/runtime"));
        QFile defaults(home.path() + QStringLiteral("/config/org.zelk.ZELK/defaults.json"));
        defaults.open(QIODevice::WriteOnly);
        defaults.write(R"({"engine":{"type":"string","value":"apple"},"launchAtLoginDefaultApplied":{"type":"bool","value":true}})");
        defaults.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromUtf8(zelk::test::serviceAddress(QStringLiteral("atspi"))));
        environment.insert(QStringLiteral("ZELK_LOG_STDERR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("ZELK_MODEL_UNLOAD_SECONDS"), QString::number(kUnloadSeconds));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));

        QProcess zelk;
        zelk.setProcessEnvironment(environment);
        QByteArray errors;
        QElapsedTimer timer;
        timer.start();
        zelk.start(QStringLiteral(ZELK_EXECUTABLE), {});
        const bool ready = zelk::test::spinUntil(
            [&] {
                errors += zelk.readAllStandardError();
                return errors.contains("ZELK ready") || zelk.state() == QProcess::NotRunning;
            },
            30s);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!ready || !errors.contains("ZELK ready")) {
            state.SkipWithError("zelk did not log its ready line");
            break;
        }
        state.SetIterationTime(seconds);

        state.PauseTiming();
        // Idle: past the tray host wait and whatever start-up left queued, the model loaded.
        zelk::test::spinUntil([] { return false; }, 6s);
        const double loaded = double(residentKilobytes(zelk.processId())) / 1024.0;
        const bool unloaded = zelk::test::spinUntil(
            [&] {
                errors += zelk.readAllStandardError();
                return errors.contains("model unloaded after idle timeout");
            },
            30s);
        if (!unloaded) {
            state.SkipWithError("zelk did not unload the model");
            break;
        }
        // Whatever the unload's wake-up left queued settles first.
        zelk::test::spinUntil([] { return false; }, 1s);
        loadedTotal += loaded;
        unloadedTotal += double(residentKilobytes(zelk.processId())) / 1024.0;
        ++measured;
        zelk::test::sendSignal(zelk, SIGTERM);
        zelk.waitForFinished(30000);
        state.ResumeTiming();
    }
    if (measured > 0) {
        state.counters["idle_rss_loaded_MB"] = loadedTotal / measured;
        state.counters["idle_rss_unloaded_MB"] = unloadedTotal / measured;
    }
}
BENCHMARK(launchToReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    zelk::RuntimeOwner runtime;
    QTemporaryDir root;
    const QString services = root.path();
    qputenv("ZELK_TEST_SERVICES", services.toUtf8());
    bool started = true;
    for (const QString& name : kServices)
        started = started && service("start", name, services);
    if (!started) {
        std::fprintf(stderr, "bench_launch: the X server, the audio server or the accessibility bus did not start\n");
        for (const QString& name : kServices)
            service("stop", name, services);
        return 1;
    }
    zelk::test::applyServiceEnvironment();
    {
        QCoreApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    for (const QString& name : kServices)
        service("stop", name, services);
    return 0;
}
