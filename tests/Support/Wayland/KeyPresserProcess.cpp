/*
 * Drives the key presser program through its standard input and output, one answer for each line.
 * start() launches it in the session's environment and makes a first exchange, run() sends a line
 * and waits for "done", and the messages of failed steps gather in m_errors.
 */
#include "KeyPresserProcess.h"

#include "TestServices.h"

#include <QDeadlineTimer>

namespace zelk::test {

namespace {

constexpr int kTimeoutMs = 10000;

} // namespace

KeyPresserProcess::~KeyPresserProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // End of input ends the presser's loop, after which it releases its held keys and quits;
    // kill() is only for one that does not finish in time.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(kTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kTimeoutMs);
    }
}

bool KeyPresserProcess::start()
{
    m_process.setProcessEnvironment(waylandSessionEnvironment());
    m_process.start(QStringLiteral(ZELK_TEST_KEY_PRESSER), {});
    if (!m_process.waitForStarted(kTimeoutMs)) {
        m_errors += m_process.errorString();
        return false;
    }
    // An empty line is a round trip: answered once the protocol is granted, or never when KWin
    // refused it and the presser quit.
    return run({});
}

bool KeyPresserProcess::run(const QByteArray& words)
{
    if (m_process.state() != QProcess::Running) {
        m_errors += QStringLiteral("the key presser is not running\n");
        return false;
    }
    // The words must hold no line break, since the presser answers each line separately.
    m_process.write(words + '\n');
    const QDeadlineTimer deadline(kTimeoutMs);
    while (!m_process.canReadLine()) {
        // waitForReadyRead also returns false when the process ends, so a presser that quit is
        // noticed before the deadline.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_errors += QStringLiteral("the key presser did not answer \"") + QString::fromUtf8(words)
                + QStringLiteral("\"\n");
            return false;
        }
    }
    const QByteArray answer = m_process.readLine().trimmed();
    if (answer != "done") {
        m_errors += QString::fromUtf8(answer) + u'\n';
        return false;
    }
    return true;
}

QString KeyPresserProcess::errors()
{
    // Reading empties the process's standard error, so a later call no longer includes this part.
    return m_errors + QString::fromLocal8Bit(m_process.readAllStandardError());
}

bool pressKeys(const QByteArray& words, QString* error)
{
    KeyPresserProcess presser;
    const bool pressed = presser.start() && presser.run(words);
    if (!pressed && error)
        *error = presser.errors();
    return pressed;
}

} // namespace zelk::test
