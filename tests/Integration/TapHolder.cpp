// A process of its own that holds the key tap for right Alt on $DISPLAY, so that a test can
// stop it (SIGSTOP) while the user types. Prints "armed" once the tap holds the key, and
// "press" or "release" for each report.

#include "Platform/EventTap/X11EventTap.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

bool report(const zelk::TapEvent& event, void*)
{
    if (event.type == zelk::TapEventType::flagsChanged)
        std::puts(event.flags ? "press" : "release");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    zelk::QtExecutor executor;
    zelk::ScopedMainActor mainActor(executor);
    zelk::X11EventTap tap;
    constexpr qint64 kRightOption = 61;
    if (!tap.create(kRightOption, true, &report, nullptr)) {
        std::puts("failed");
        return 1;
    }
    std::puts("armed");
    std::fflush(stdout);
    return app.exec();
}
