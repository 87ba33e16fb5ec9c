#pragma once

#include "TestServices.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace zelk::test {

// Leaves it to the session's accessibility status to switch Qt's accessibility bridge on.
inline void withSessionAccessibility(QProcessEnvironment& environment)
{
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    environment.remove(QStringLiteral("QT_ACCESSIBILITY"));
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
}

// The environment of a test window program: Qt on the fixtures' display (xcb) and session bus,
// with nothing but the session's accessibility status to switch its accessibility bridge on.
inline QProcessEnvironment windowEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(serviceAddress(QStringLiteral("xvfb"))));
    const QByteArray bus = serviceAddress(QStringLiteral("atspi"));
    if (!bus.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus));
    withSessionAccessibility(environment);
    return environment;
}

// The environment of a test window program as a native window of the headless KDE Wayland
// session (the kwin fixture): Qt on its Wayland display and its session bus, with the same
// accessibility as above.
inline QProcessEnvironment waylandWindowEnvironment()
{
    QProcessEnvironment environment = waylandSessionEnvironment();
    withSessionAccessibility(environment);
    return environment;
}

// Ends a test window program: closing its input is how it is told to quit; killed when it
// does not within ten seconds.
inline void endWindowProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

} // namespace zelk::test
