#pragma once

#include <QProcess>

#include <csignal>

namespace zelk::test {

// Sends `signal` to the process while it runs; false when it has ended. A process that has
// ended has the number 0, and kill(0, …) would signal the test's own process group (CTest
// included).
inline bool sendSignal(const QProcess& process, int signal)
{
    const qint64 pid = process.processId();
    return process.state() != QProcess::NotRunning && pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

} // namespace zelk::test
