// Entry point: one instance per user, a Qt application on the X11 platform that runs until it
// is quit (the menu, SIGTERM, SIGINT, SIGHUP, the end of the desktop session or the loss of
// the display), and that always gives silenced output back before it ends.

#include "Platform/Log/Log.h"
#include "Runtime/MainActor.h"
#include "Runtime/TaskHandle.h"
#include "ZELK/ZELKApp/AppDelegate.h"
#include "ZELK/ZELKApp/LiveAppServices.h"
#include "ZELK/ZELKApp/SingleInstance.h"
#include "ZELK/ZELKApp/ZELKApp.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/RuntimeOwner.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// How long a quit from under the event loop waits for the output to be given back, should
// the ducker's own bound not end it.
constexpr int kExitRestoreBoundMs = 5000;

// Whether an X11 display can be opened, so that a missing one gives a clear line instead of
// Qt's abort.
bool displayReachable()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

// Qt's X11 platform ends the process with exit() when the X server goes away, right after it
// warns of it. The quit's restore must run before that, while everything still exists: static
// objects made after start-up (the shared settings among them) are gone by the time an atexit
// handler could run. Set only while the event loop runs.
std::atomic<std::function<void()>*> g_quitForLostDisplay{nullptr};
QtMessageHandler g_previousMessageHandler = nullptr;

std::thread::id g_mainThread;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    // Qt's words before it exits: "The X11 connection broke (error N). Did the X11 server die?"
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke (error"))
        && std::this_thread::get_id() == g_mainThread) {
        if (std::function<void()>* quit = g_quitForLostDisplay.exchange(nullptr))
            (*quit)();
    }
}

// Qt's Xlib connection, which it keeps beside its XCB one: Qt's handler for its loss exits at
// once, also when a job of the quit's restore touches it. Its loss is left to the XCB side,
// which warns first (above); every other connection keeps the handler it had.
Display* g_qtDisplay = nullptr;
XIOErrorHandler g_previousIOErrorHandler = nullptr;

int onXlibIOError(Display* display)
{
    if (display == g_qtDisplay)
        return 0;
    return g_previousIOErrorHandler ? g_previousIOErrorHandler(display) : 0;
}

void keepRunningWithoutTheDisplay(Display*, void*) {}

void keepQtsXlibConnectionFromExiting(QApplication& app)
{
    const auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display())
        return;
    g_qtDisplay = x11->display();
    XSetIOErrorExitHandler(g_qtDisplay, keepRunningWithoutTheDisplay, nullptr);
    g_previousIOErrorHandler = XSetIOErrorHandler(onXlibIOError);
}

} // namespace

int main(int argc, char** argv)
{
    // SIGTERM, SIGINT and SIGHUP arrive through a signalfd, so quitting runs on the event loop. They
    // are blocked before any thread starts, since threads inherit the mask.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    // Made before anything that uses the runtime; ended explicitly below, while the
    // application's objects still exist.
    zelk::RuntimeOwner runtime;

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && !displayReachable()) {
        std::fprintf(stderr, "zelk: no X11 display (DISPLAY=%s); ZELK needs an X11 session\n",
                     qEnvironmentVariableIsSet("DISPLAY") ? qgetenv("DISPLAY").constData() : "unset");
        return 1;
    }

    const int signalFd = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZELK"));
    QApplication::setApplicationVersion(QStringLiteral(ZELK_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("zelk.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.zelk.ZELK"));
    QApplication::setQuitOnLastWindowClosed(false);

    // A second launch hands its arguments (a "zelk://" link) to the first and ends here,
    // before any start-up work.
    zelk::SingleInstance instance;
    const QStringList arguments = QApplication::arguments().mid(1);
    switch (instance.claim(arguments)) {
    case zelk::SingleInstance::Claim::listening:
        break;
    case zelk::SingleInstance::Claim::handedOver:
        ::close(signalFd);
        return 0;
    case zelk::SingleInstance::Claim::unresponsive:
        std::fprintf(stderr, "zelk: ZELK is already running but did not answer within %d s; not starting another\n",
                     zelk::SingleInstance::kPatienceMs / 1000);
        ::close(signalFd);
        return 2;
    case zelk::SingleInstance::Claim::failed:
        std::fprintf(stderr, "zelk: cannot set up the single-instance lock or socket: %s\n",
                     qPrintable(instance.problem()));
        ::close(signalFd);
        return 1;
    case zelk::SingleInstance::Claim::untrusted:
        std::fprintf(stderr, "zelk: not starting: %s\n", qPrintable(instance.problem()));
        ::close(signalFd);
        return 1;
    }

    auto mainExecutor = std::make_unique<zelk::QtExecutor>();
    zelk::QtExecutor& mainLoop = *mainExecutor;
    runtime.setMainExecutor(std::move(mainExecutor));

    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [signalFd] {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) == sizeof info)
            zelk::Log::app().info("received signal %{public}d, quitting", int(info.ssi_signo));
        QApplication::quit();
    });

    zelk::LiveAppServices services;
    zelk::AppDelegate delegate(services);
    zelk::ZELKApp scenes(services, delegate);
    QObject::connect(&instance, &zelk::SingleInstance::argumentsReceived, &scenes,
                     [&scenes](const QStringList& received) { scenes.answerLaunch(received); });
    // The desktop session ending quits like the menu does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [] { QApplication::quit(); });

    // The display lost: Qt is about to end the process from inside its event loop, which cannot
    // run again. The main actor's jobs run here until the output is given back (the ducker bounds
    // its wait for the audio server), and the runtime ends as at any quit.
    g_mainThread = std::this_thread::get_id();
    keepQtsXlibConnectionFromExiting(app);
    std::function<void()> quitForLostDisplay = [&] {
        zelk::Log::app().info("the display was lost; quitting");
        const zelk::TaskHandle<void> deactivated = delegate.applicationWillTerminate();
        const QDeadlineTimer bound(kExitRestoreBoundMs);
        while (deactivated.isValid() && !deactivated.isFinished() && !bound.hasExpired()) {
            if (mainLoop.runQueued() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        zelk::Log::app().info("ZELK quit");
        runtime.shutdown();
    };
    g_quitForLostDisplay = &quitForLostDisplay;
    g_previousMessageHandler = qInstallMessageHandler(onQtMessage);

    delegate.applicationDidFinishLaunching();
    scenes.start();
    if (!arguments.isEmpty())
        delegate.openURLs(arguments);

    const int status = QApplication::exec();
    g_quitForLostDisplay = nullptr;

    // Gives silenced output back (and cancels a dictation) while the event loop can still
    // carry the audio server's answer.
    zelk::TaskHandle<void> deactivated = delegate.applicationWillTerminate();
    if (deactivated.isValid() && !deactivated.isFinished()) {
        QEventLoop loop;
        zelk::spawn(zelk::MainActor::executor(), [deactivated, &loop]() -> zelk::Task<void> {
            co_await deactivated.join();
            loop.quit();
        });
        if (!deactivated.isFinished())
            loop.exec();
    }
    zelk::Log::app().info("ZELK quit");
    // Cancels what is still in flight and lets it end before anything it uses goes away.
    runtime.shutdown();
    ::close(signalFd);
    return status;
}
