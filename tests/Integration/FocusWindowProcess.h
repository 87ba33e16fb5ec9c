#pragma once

#include "QtWait.h"
#include "TestServices.h"
#include "WindowProcess.h"

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <optional>

namespace zelk::test {

// The focus window test program (FocusWindow.cpp) in a process of its own, on the fixtures'
// display and session bus; see that file for its arguments, its lines and its commands.
class FocusWindowProcess {
public:
    ~FocusWindowProcess() { endWindowProcess(m_process); }

    // Starts the window and waits until it has the focus; false (with errors()) when not.
    // `program`: another window program speaking the same lines.
    bool start(const QStringList& arguments, const QString& program = QStringLiteral(ZELK_TEST_FOCUS_WINDOW))
    {
        return start(arguments, windowEnvironment(), program);
    }

    // The same in `environment` (waylandWindowEnvironment() for a native window of the Wayland
    // session).
    bool start(const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& program = QStringLiteral(ZELK_TEST_FOCUS_WINDOW))
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        return awaitLine([](const QByteArray& line) { return line == "ready"; });
    }

    qint64 processId() const { return m_process.processId(); }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    // Sends a command and gives its answer line (empty when none came).
    QByteArray command(const QByteArray& line)
    {
        m_process.write(line + '\n');
        QByteArray answer;
        const QByteArray word = line.split(' ').first();
        const QByteArray expected = word == "select" ? "selected" : word == "copy" ? "copied" : word;
        awaitLine([&](const QByteArray& got) {
            if (!got.startsWith(expected))
                return false;
            answer = got;
            return true;
        });
        return answer;
    }

    // The line edit's (or the plain widget's pasted) text.
    QString text()
    {
        const QByteArray answer = command("text");
        return QString::fromUtf8(QByteArray::fromHex(answer.mid(5)));
    }

    // Every "key ..." line read so far, after reading what has arrived.
    QList<QByteArray> keyEvents()
    {
        readLines();
        return m_keys;
    }
    // When the window received the key event `line` ("key press <code>"), in microseconds of
    // CLOCK_MONOTONIC; none when it has not (yet).
    std::optional<qint64> keyTime(const QByteArray& line)
    {
        readLines();
        const auto time = m_keyTimes.constFind(line);
        if (time == m_keyTimes.constEnd())
            return std::nullopt;
        return *time;
    }

    // Waits until the text has changed to `text` (since the last call); false when it does not
    // in time.
    bool awaitChange(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return serveUntil(
            [&] {
                readLines();
                while (!m_changes.isEmpty()) {
                    if (m_changes.takeFirst() == text)
                        return true;
                }
                return false;
            },
            timeout);
    }

    // Waits until `line` is among the key events; false when it does not come in time.
    bool awaitKeyEvent(const QByteArray& line, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return spinUntil([&] { return keyEvents().contains(line); }, timeout);
    }

private:
    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.startsWith("at key ")) {
                const qsizetype space = line.lastIndexOf(' ');
                if (!m_keyTimes.contains(line.mid(3, space - 3)))
                    m_keyTimes.insert(line.mid(3, space - 3), line.mid(space + 1).toLongLong());
            } else if (line.startsWith("key "))
                m_keys << line;
            else if (line.startsWith("changed "))
                m_changes << QString::fromUtf8(QByteArray::fromHex(line.mid(8)));
            else
                m_lines << line;
        }
    }

    template <typename Match>
    bool awaitLine(Match match)
    {
        return spinUntil(
            [&] {
                readLines();
                while (!m_lines.isEmpty()) {
                    if (match(m_lines.takeFirst()))
                        return true;
                }
                return m_process.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(30))
            && m_process.state() != QProcess::NotRunning;
    }

    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
    QList<QByteArray> m_keys;
    QHash<QByteArray, qint64> m_keyTimes; // the first time of each key line
    QStringList m_changes;
};

} // namespace zelk::test
