// Entry point: a Qt application on the X11 platform that runs until SIGTERM or SIGINT.

#include "Platform/Log/Log.h"
#include "Runtime/QtExecutor.h"
#include "Runtime/RuntimeOwner.h"

#include <QApplication>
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
    // SIGTERM and SIGINT arrive through a signalfd, so quitting runs on the event loop. They
    // are blocked before any thread starts, since threads inherit the mask.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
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
    QApplication::setOrganizationDomain(QStringLiteral("zelk.org"));
    QApplication::setQuitOnLastWindowClosed(false);

    runtime.setMainExecutor(std::make_unique<zelk::QtExecutor>());

    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [signalFd] {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) == sizeof info)
            zelk::Log::app().info("received signal %{public}d, quitting", int(info.ssi_signo));
        QApplication::quit();
    });

    zelk::Log::app().info("ZELK started");
    const int status = QApplication::exec();
    // Cancels what is still in flight and lets it end before anything it uses goes away.
    runtime.shutdown();
    ::close(signalFd);
    return status;
}
