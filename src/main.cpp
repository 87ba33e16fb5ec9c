// Entry point: one instance per user, a Qt application on the X11 platform that runs until it
// is quit (the menu, SIGTERM, SIGINT, SIGHUP or the end of the desktop session), and that
// always gives silenced output back before it ends.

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
#include <QEventLoop>
#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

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

    runtime.setMainExecutor(std::make_unique<zelk::QtExecutor>());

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

    delegate.applicationDidFinishLaunching();
    scenes.start();
    if (!arguments.isEmpty())
        delegate.openURLs(arguments);

    const int status = QApplication::exec();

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
