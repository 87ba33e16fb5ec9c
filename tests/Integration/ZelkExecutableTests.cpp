// The zelk executable runs on an X display until SIGTERM, SIGINT or SIGHUP ends it cleanly,
// and refuses to start without a display in one line on stderr. It logs its ready line,
// registers its tray item with a tray host or else opens its main window, and answers a
// second launch through the first instance.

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
    void start(const std::optional<QString>& display, const QList<std::pair<QString, QString>>& extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        if (display)
            environment.insert(QStringLiteral("DISPLAY"), *display);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromUtf8(zelk::test::serviceAddress(QStringLiteral("atspi"))));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("ZELK_LOG_STDERR"), QStringLiteral("1"));
        for (const auto& [name, value] : extra)
            environment.insert(name, value);
        m_environment = environment;
        m_process.setProcessEnvironment(environment);
        m_process.start();
    }

    QProcess& process() { return m_process; }
    const QProcessEnvironment& environment() const { return m_environment; }

    // Everything zelk wrote to stderr so far (its log lines among it).
    const QByteArray& errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

    // Waits until `line` appears in the log, or zelk ends, or the bound passes.
    bool waitForLine(const QByteArray& line, std::chrono::milliseconds bound = 30s)
    {
        return zelk::test::spinUntil(
                   [&] { return errors().contains(line) || m_process.state() == QProcess::NotRunning; }, bound)
            && errors().contains(line);
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
    QProcessEnvironment m_environment;
    QByteArray m_errors;
};

const QByteArray kReadyLine = "app info: ZELK ready - hold <private> to dictate\n";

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
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

class ZelkSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = QString::fromUtf8(zelk::test::serviceAddress(QStringLiteral("xvfb")));
        ASSERT_FALSE(display.isEmpty()) << "the xvfb fixture published no display";
        ASSERT_FALSE(zelk::test::serviceAddress(QStringLiteral("atspi")).isEmpty())
            << "the atspi fixture published no session bus";
    }

    void quitCleanly(ZelkExecutable& zelk)
    {
        ASSERT_EQ(::kill(pid_t(zelk.process().processId()), SIGTERM), 0);
        ASSERT_TRUE(zelk.process().waitForFinished(30000)) << "zelk ignored SIGTERM";
        EXPECT_EQ(zelk.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zelk.process().exitCode(), 0) << zelk.errors().toStdString();
        EXPECT_TRUE(zelk.errors().contains("app info: ZELK quit\n")) << zelk.errors().toStdString();
    }

    QString display;
};

TEST_F(ZelkSession, withoutATrayHostItLogsReadyAndOpensTheMainWindow)
{
    ZelkExecutable zelk;
    zelk.start(display);
    ASSERT_TRUE(zelk.waitForLine(kReadyLine)) << zelk.errors().toStdString();
    ASSERT_TRUE(zelk.waitForLine("app info: no tray host - opening the main window\n"))
        << zelk.errors().toStdString();
    EXPECT_FALSE(zelk.errors().contains("tray item shown"));
    quitCleanly(zelk);
}

TEST_F(ZelkSession, withNemotronChosenAndNoModelTheDownloadStartsByItself)
{
    if (ZELK_NAMES_MODEL_SOURCES)
        GTEST_SKIP() << "this build names download sources, and the model would really be downloaded";
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/org.zelk.ZELK")));
    QFile defaults(config + QStringLiteral("/org.zelk.ZELK/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"engine": {"type": "string", "value": "nemotron"}})");
    defaults.close();

    ZelkExecutable zelk;
    zelk.start(display, {{QStringLiteral("XDG_CONFIG_HOME"), config},
                         {QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data"))}});
    ASSERT_TRUE(zelk.waitForLine(kReadyLine)) << zelk.errors().toStdString();
    // A build that names no download source fails the download it started.
    EXPECT_TRUE(zelk.waitForLine("speech error: Nemotron download failed: ")) << zelk.errors().toStdString();
    EXPECT_FALSE(zelk.errors().contains("Nemotron: loading model")) << "a missing model was warmed up";
    quitCleanly(zelk);
}

TEST_F(ZelkSession, withATrayHostItRegistersItsTrayItem)
{
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QString::fromUtf8(zelk::test::serviceAddress(QStringLiteral("atspi"))));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(ZELK_TEST_TRAY_HOST), {});
    QByteArray hostOutput;
    const auto hostSaid = [&](const QByteArray& text) {
        return zelk::test::spinUntil(
            [&] {
                hostOutput += host.readAllStandardOutput();
                return hostOutput.contains(text) || host.state() == QProcess::NotRunning;
            },
            30s) && hostOutput.contains(text);
    };
    ASSERT_TRUE(hostSaid("ready\n")) << host.readAllStandardError().toStdString();

    ZelkExecutable zelk;
    zelk.start(display);
    ASSERT_TRUE(zelk.waitForLine(kReadyLine)) << zelk.errors().toStdString();
    EXPECT_TRUE(hostSaid("registered ")) << zelk.errors().toStdString();
    EXPECT_TRUE(zelk.waitForLine("app info: tray item shown\n")) << zelk.errors().toStdString();
    EXPECT_FALSE(zelk.errors().contains("no tray host"));
    quitCleanly(zelk);
    host.kill();
    host.waitForFinished(10000);
}

TEST_F(ZelkSession, aSecondLaunchHandsTheClearLinkToTheFirstAndEnds)
{
    ZelkExecutable first;
    first.start(display);
    ASSERT_TRUE(first.waitForLine(kReadyLine)) << first.errors().toStdString();

    QProcess second;
    second.setProcessEnvironment(first.environment());
    second.start(QStringLiteral(ZELK_EXECUTABLE), {QStringLiteral("zelk://clear")});
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second launch kept running";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardError().contains("ZELK ready")) << "the second launch started up";

    EXPECT_TRUE(first.waitForLine("app info: zelk://clear received - asking before deleting the history\n"))
        << first.errors().toStdString();
    // The confirmation is open; quitting still ends cleanly.
    quitCleanly(first);
}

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
