// The zelk executable runs on an X display until SIGTERM or SIGINT ends it cleanly, and
// refuses to start without a display in one line on stderr.

#include "QtWait.h"
#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Whether the process has connected to its X display (Qt's xcb event reader thread runs) and
// holds SIGTERM and SIGINT for its event loop: from then on, either signal is its to handle.
bool startedOnDisplay(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QFile status(proc + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    quint64 blocked = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigBlk:"))
            blocked = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    const quint64 quitSignals = (quint64(1) << (SIGTERM - 1)) | (quint64(1) << (SIGINT - 1));
    if ((blocked & quitSignals) != quitSignals)
        return false;
    const QDir tasks(proc + QStringLiteral("/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QXcbEventQueue")
            return true;
    }
    return false;
}

// A display number with no server behind it.
QString displayWithoutServer()
{
    for (int number = 4242;; ++number) {
        if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return QStringLiteral(":%1").arg(number);
    }
}

class ZelkExecutable {
public:
    ZelkExecutable()
    {
        m_process.setProgram(QStringLiteral(ZELK_EXECUTABLE));
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
    }

    ~ZelkExecutable()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Starts zelk with its own choice of platform, the given DISPLAY (none when empty) and the
    // fixture's session bus, as in a desktop session. Without a bus, D-Bus would launch one
    // of its own on the display, which would outlive the test.
    void start(const std::optional<QString>& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        if (display)
            environment.insert(QStringLiteral("DISPLAY"), *display);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromUtf8(zelk::test::serviceAddress(QStringLiteral("atspi"))));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_process.setProcessEnvironment(environment);
        m_process.start();
    }

    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
};

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& signalCase, std::ostream* out)
{
    *out << signalCase.name;
}

class ZelkOnDisplay : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ZelkOnDisplay, keepsRunningUntilTheSignalThenExitsCleanly)
{
    const QByteArray display = zelk::test::serviceAddress(QStringLiteral("xvfb"));
    ASSERT_FALSE(display.isEmpty()) << "the xvfb fixture published no display";
    ASSERT_FALSE(zelk::test::serviceAddress(QStringLiteral("atspi")).isEmpty())
        << "the atspi fixture published no session bus";

    ZelkExecutable zelk;
    QProcess& process = zelk.process();
    zelk.start(QString::fromUtf8(display));
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();

    const bool started = zelk::test::spinUntil(
        [&] { return process.state() != QProcess::Running || startedOnDisplay(process.processId()); },
        30s);
    ASSERT_TRUE(started && process.state() == QProcess::Running)
        << "zelk did not come up on " << display.constData() << "; exit code " << process.exitCode()
        << ", stderr:\n"
        << process.readAllStandardError().toStdString();
    EXPECT_FALSE(process.waitForFinished(500)) << "zelk quit on its own";

    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam().signal), 0);
    ASSERT_TRUE(process.waitForFinished(30000)) << "zelk ignored " << GetParam().name;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "zelk died of " << GetParam().name;
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ZelkOnDisplay,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class NoDisplay { unset, noServer };

struct NoDisplayCase {
    const char* name;
    NoDisplay display;
};

void PrintTo(const NoDisplayCase& noDisplayCase, std::ostream* out)
{
    *out << noDisplayCase.name;
}

class ZelkWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(ZelkWithoutDisplay, exitsWithAnErrorInOneLine)
{
    ZelkExecutable zelk;
    QProcess& process = zelk.process();
    if (GetParam().display == NoDisplay::unset)
        zelk.start(std::nullopt);
    else
        zelk.start(displayWithoutServer());
    ASSERT_TRUE(process.waitForFinished(30000)) << "zelk kept running without a display";

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    const QByteArray errors = process.readAllStandardError();
    EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
    EXPECT_TRUE(errors.endsWith('\n')) << errors.toStdString();
    EXPECT_TRUE(errors.toLower().contains("display")) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Displays, ZelkWithoutDisplay,
                         ::testing::Values(NoDisplayCase{"unset", NoDisplay::unset},
                                           NoDisplayCase{"noServer", NoDisplay::noServer}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
