// The zelk executable runs on an X display until SIGTERM, SIGINT or SIGHUP ends it cleanly,
// and refuses to start without a display in one line on stderr. It logs its ready line,
// registers its tray item with a tray host or else opens its main window, and answers a
// second launch through the first instance, which is never replaced while it lives. Under a
// window manager (openbox), the window it opens by itself takes no focus from the focused
// application, and its windows open wholly on the screen.

#include "ProcessSignal.h"
#include "Screenshots.h"
#include "QtWait.h"
#include "TestServices.h"
#include "WindowProcess.h"
#include "ZELK/Settings/PushToTalkKey.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

// The ready line names the key to hold, the default one unless chosen otherwise.
const QByteArray kReadyLine = "app info: ZELK ready - hold "
    + zelk::PushToTalkKey(zelk::PushToTalkKey::rightOption).displayName().toUtf8() + " to dictate\n";

// The 32-bit items of a window property of `type` (at most 1024); empty when it is missing.
QList<unsigned long> property32(Display* display, Window window, Atom name, Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QList<unsigned long> values;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actualType, &format, &items, &after, &data)
            == Success
        && data && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i)
            values << longs[i];
    }
    if (data)
        XFree(data);
    return values;
}

// zelk's top-level windows as the X server sees them, found by the process id and the window
// type Qt gives them (a plain window, a dialog).
class XWindows {
public:
    explicit XWindows(const QString& display)
        : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
    {
        // zelk's windows come and go while they are looked at: a window gone between the
        // listing and the question is no error here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XWindows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The viewable top-level windows of `pid` whose type is `type` ("NORMAL", "DIALOG").
    QList<Window> viewable(qint64 pid, const char* type)
    {
        QList<Window> found;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return found;
        const Atom wantedType = atom((QByteArray("_NET_WM_WINDOW_TYPE_") + type).constData());
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (cardinal(children[i], "_NET_WM_PID") != std::optional<unsigned long>(pid))
                continue;
            if (atoms(children[i], "_NET_WM_WINDOW_TYPE").contains(wantedType))
                found << children[i];
        }
        if (children)
            XFree(children);
        return found;
    }

    // Asks the window to close, as a window manager's close button does.
    void close(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(atom("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

    // Waits until `pid` shows exactly `wanted` viewable windows of `type`.
    bool waitFor(qint64 pid, const char* type, qsizetype wanted, std::chrono::milliseconds bound = 20s)
    {
        return zelk::test::spinUntil([&] { return viewable(pid, type).size() == wanted; }, bound);
    }

private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    std::optional<unsigned long> cardinal(Window window, const char* name)
    {
        const QList<unsigned long> values = property(window, name, XA_CARDINAL);
        return values.isEmpty() ? std::nullopt : std::optional<unsigned long>(values.first());
    }
    QList<Atom> atoms(Window window, const char* name)
    {
        QList<Atom> out;
        for (unsigned long value : property(window, name, XA_ATOM))
            out << Atom(value);
        return out;
    }
    QList<unsigned long> property(Window window, const char* name, Atom type)
    {
        return property32(m_display, window, atom(name), type);
    }

    Display* m_display;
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

    ASSERT_TRUE(zelk::test::sendSignal(process, GetParam().signal)) << "zelk is no longer running";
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
        ASSERT_TRUE(zelk::test::sendSignal(zelk.process(), SIGTERM)) << "zelk is no longer running:\n"
                                                                  << zelk.errors().toStdString();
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

// This build links the stand-in transcription library, which cannot run the published model:
// a stored choice of Nemotron gives way to the system engine, and no download starts.
TEST_F(ZelkSession, withNemotronChosenWhereItCannotRunNoDownloadStarts)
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
    EXPECT_TRUE(zelk.errors().contains("app info: Nemotron cannot run in this build, switching to the system engine"))
        << zelk.errors().toStdString();
    // The launch prepares the system engine instead.
    EXPECT_TRUE(zelk.waitForLine("preparing the speech recogniser for")) << zelk.errors().toStdString();
    EXPECT_FALSE(zelk.errors().contains("Nemotron download")) << zelk.errors().toStdString();
    EXPECT_FALSE(zelk.errors().contains("Nemotron: loading model")) << "a model that cannot run was warmed up";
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

TEST_F(ZelkSession, aSecondLaunchHandsTheClearLinkToTheFirstWhichAsksAndKeepsRunning)
{
    XWindows windows(display);
    ASSERT_TRUE(windows.isOpen());
    ZelkExecutable first;
    first.start(display);
    ASSERT_TRUE(first.waitForLine(kReadyLine)) << first.errors().toStdString();
    const qint64 pid = first.process().processId();

    // Two links, the second while the first one's question is open; each launch ends as soon
    // as its link is handed over.
    for (int launch = 0; launch < 2; ++launch) {
        QProcess second;
        second.setProcessEnvironment(first.environment());
        second.start(QStringLiteral(ZELK_EXECUTABLE), {QStringLiteral("zelk://clear")});
        ASSERT_TRUE(second.waitForFinished(30000)) << "the second launch kept running";
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_FALSE(second.readAllStandardError().contains("ZELK ready")) << "the second launch started up";
        ASSERT_TRUE(windows.waitFor(pid, "DIALOG", launch + 1))
            << "launch " << launch << ": no question on screen\n" << first.errors().toStdString();
    }
    EXPECT_TRUE(first.waitForLine("app info: zelk://clear received - asking before deleting the history\n"))
        << first.errors().toStdString();
    // The questions are answered after the launches have gone; the first instance keeps running.
    for (int open = 2; open > 0; --open) {
        ASSERT_TRUE(windows.waitFor(pid, "DIALOG", open)) << first.errors().toStdString();
        windows.close(windows.viewable(pid, "DIALOG").last());
    }
    ASSERT_TRUE(windows.waitFor(pid, "DIALOG", 0)) << "a question stayed open";
    EXPECT_EQ(first.errors().count("zelk://clear received"), 2) << first.errors().toStdString();
    EXPECT_FALSE(first.process().waitForFinished(500)) << first.errors().toStdString();
    quitCleanly(first);
}

TEST_F(ZelkSession, aSecondLaunchAgainstAPausedInstanceSaysSoAndNeverReplacesIt)
{
    ZelkExecutable first;
    first.start(display);
    ASSERT_TRUE(first.waitForLine(kReadyLine)) << first.errors().toStdString();
    const pid_t pid = pid_t(first.process().processId());

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QProcess second;
    second.setProcessEnvironment(first.environment());
    second.start(QStringLiteral(ZELK_EXECUTABLE), {});
    const bool ended = second.waitForFinished(30000);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(ended) << "the second launch kept running beside the paused one";
    EXPECT_NE(second.exitCode(), 0);
    const QByteArray errors = second.readAllStandardError();
    EXPECT_TRUE(errors.contains("zelk: ZELK is already running but did not answer")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("ZELK ready")) << "a second instance started up";

    // The first instance still holds its place: the next launch is handed to it.
    QProcess third;
    third.setProcessEnvironment(first.environment());
    third.start(QStringLiteral(ZELK_EXECUTABLE), {});
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
    EXPECT_TRUE(first.waitForLine("app info: launched again - opening the main window\n"))
        << first.errors().toStdString();
    quitCleanly(first);
}

TEST_F(ZelkSession, withoutATrayHostALaunchBringsTheClosedMainWindowBack)
{
    XWindows windows(display);
    ASSERT_TRUE(windows.isOpen());
    QTemporaryDir config;
    ZelkExecutable first;
    first.start(display, {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
    ASSERT_TRUE(first.waitForLine("app info: no tray host - opening the main window\n"))
        << first.errors().toStdString();
    const qint64 pid = first.process().processId();
    ASSERT_TRUE(windows.waitFor(pid, "NORMAL", 1)) << "the main window did not open";

    // Closing the window tells once how to get it back.
    windows.close(windows.viewable(pid, "NORMAL").first());
    ASSERT_TRUE(windows.waitFor(pid, "NORMAL", 0)) << "the main window did not close";
    ASSERT_TRUE(windows.waitFor(pid, "DIALOG", 1)) << "nothing told how to open the window again";
    windows.close(windows.viewable(pid, "DIALOG").first());
    ASSERT_TRUE(windows.waitFor(pid, "DIALOG", 0));

    for (int launch = 0; launch < 2; ++launch) {
        QProcess again;
        again.setProcessEnvironment(first.environment());
        again.start(QStringLiteral(ZELK_EXECUTABLE), {});
        ASSERT_TRUE(again.waitForFinished(30000));
        EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
        ASSERT_TRUE(windows.waitFor(pid, "NORMAL", 1)) << "launch " << launch << " did not bring the window back";
        windows.close(windows.viewable(pid, "NORMAL").first());
        ASSERT_TRUE(windows.waitFor(pid, "NORMAL", 0));
    }
    // Told once only: the later closings showed nothing.
    EXPECT_FALSE(windows.waitFor(pid, "DIALOG", 1, 1s));
    EXPECT_EQ(first.errors().count("telling how to open the main window again"), 1) << first.errors().toStdString();
    quitCleanly(first);
}

// A quit by signal while the main window is open says nothing and uses up nothing: the note
// on how to get the window back is still to come on the next run.
TEST_F(ZelkSession, aQuitBySignalLeavesTheNoteOnReopeningUntold)
{
    XWindows windows(display);
    ASSERT_TRUE(windows.isOpen());
    for (const SignalCase& quit : {SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}}) {
        SCOPED_TRACE(quit.name);
        QTemporaryDir config;
        ZelkExecutable zelk;
        zelk.start(display, {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
        ASSERT_TRUE(zelk.waitForLine("app info: no tray host - opening the main window\n", 120s))
            << zelk.errors().toStdString();
        const qint64 pid = zelk.process().processId();
        ASSERT_TRUE(windows.waitFor(pid, "NORMAL", 1, 60s)) << "the main window did not open";
        ASSERT_TRUE(zelk::test::sendSignal(zelk.process(), quit.signal));
        ASSERT_TRUE(zelk.process().waitForFinished(30000)) << "zelk ignored " << quit.name;
        EXPECT_EQ(zelk.process().exitCode(), 0) << zelk.errors().toStdString();
        EXPECT_FALSE(zelk.errors().contains("telling how to open the main window again")) << zelk.errors().toStdString();
        QFile defaults(config.filePath(QStringLiteral("org.zelk.ZELK/defaults.json")));
        const QByteArray stored = defaults.open(QIODevice::ReadOnly) ? defaults.readAll() : QByteArray();
        EXPECT_FALSE(stored.contains("toldHowToReopenWindow")) << stored.toStdString();
    }
}

// The X server as a window manager's clients see it: the managed windows, the active one and
// the frames around them.
class ManagedWindows {
public:
    explicit ManagedWindows(const QString& display)
        : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~ManagedWindows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    ManagedWindows(const ManagedWindows&) = delete;
    ManagedWindows& operator=(const ManagedWindows&) = delete;

    Display* display() const { return m_display; }

    // The managed, viewable windows of `pid` whose type is `type` ("NORMAL", "DIALOG").
    QList<Window> of(qint64 pid, const char* type)
    {
        QList<Window> found;
        const Atom wanted = atom((QByteArray("_NET_WM_WINDOW_TYPE_") + type).constData());
        for (unsigned long client : property(DefaultRootWindow(m_display), "_NET_CLIENT_LIST", XA_WINDOW)) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(m_display, Window(client), &attributes) || attributes.map_state != IsViewable)
                continue;
            const QList<unsigned long> pids = property(Window(client), "_NET_WM_PID", XA_CARDINAL);
            if (pids.isEmpty() || qint64(pids.first()) != pid)
                continue;
            if (property(Window(client), "_NET_WM_WINDOW_TYPE", XA_ATOM).contains(wanted))
                found << Window(client);
        }
        return found;
    }

    bool isManaged(Window window)
    {
        return property(DefaultRootWindow(m_display), "_NET_CLIENT_LIST", XA_WINDOW).contains(window);
    }

    // The window the window manager calls active, and that window's process.
    Window active()
    {
        const QList<unsigned long> values = property(DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return values.isEmpty() ? 0 : Window(values.first());
    }
    qint64 pidOf(Window window)
    {
        const QList<unsigned long> pids = property(window, "_NET_WM_PID", XA_CARDINAL);
        return pids.isEmpty() ? 0 : qint64(pids.first());
    }

    // The window with its frame, in root coordinates; empty until the window manager framed it.
    QRect frameOf(Window window)
    {
        const QList<unsigned long> extents = property(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        XWindowAttributes attributes{};
        Window child = 0;
        int x = 0;
        int y = 0;
        if (extents.size() != 4 || !XGetWindowAttributes(m_display, window, &attributes)
            || !XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
            return {};
        return QRect(x, y, attributes.width, attributes.height)
            .adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    }

    // The whole screen as it shows now.
    QImage grabScreen()
    {
        const QRect area = screen();
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, unsigned(area.width()),
                                  unsigned(area.height()), AllPlanes, ZPixmap);
        QImage out(area.size(), QImage::Format_RGB32);
        if (!image)
            return {};
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x)
                out.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xff000000u);
        }
        XDestroyImage(image);
        return out;
    }

    QRect screen()
    {
        return QRect(0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
                     DisplayHeight(m_display, DefaultScreen(m_display)));
    }

    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down ? True : False, CurrentTime);
        XFlush(m_display);
    }

private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }
    QList<unsigned long> property(Window window, const char* name, Atom type)
    {
        return property32(m_display, window, atom(name), type);
    }

    Display* m_display;
};

class ZelkUnderOpenbox : public ZelkSession {
protected:
    // A sanitized zelk beside a window manager on a loaded machine can take long to come up.
    static constexpr std::chrono::milliseconds kStartBound = 120s;

    void SetUp() override
    {
        ZelkSession::SetUp();
        if (HasFatalFailure())
            return;
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        ASSERT_FALSE(openbox.isEmpty()) << "openbox is not installed (scripts/install-deps)";
        QProcessEnvironment environment = zelk::test::windowEnvironment();
        windowManager.setProcessEnvironment(environment);
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start(openbox, {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(windowManager.waitForStarted(10000));
        ASSERT_TRUE(windows.display());
        const Atom selection = XInternAtom(windows.display(), "WM_S0", False);
        ASSERT_TRUE(zelk::test::spinUntil([&] { return XGetSelectionOwner(windows.display(), selection) != 0; }, 60s))
            << "openbox did not take the display";
        // It takes the display before it manages windows: a window mapped meanwhile is passed
        // over. A probe of ours, once managed, shows that it is ready.
        const Window probe = mapManaged();
        const bool managed = probe != 0;
        if (probe)
            XDestroyWindow(windows.display(), probe);
        XSync(windows.display(), False);
        ASSERT_TRUE(managed) << "openbox did not manage a window";
    }
    void TearDown() override
    {
        if (windowManager.state() != QProcess::NotRunning) {
            windowManager.terminate();
            if (!windowManager.waitForFinished(10000))
                windowManager.kill();
        }
    }

    // A plain window of the test's own, mapped until the window manager manages it; 0 when it
    // does not.
    Window mapManaged()
    {
        Display* x = windows.display();
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 200, 100, 0, 0, 0);
        const bool managed = zelk::test::spinUntil(
            [&] {
                if (windows.isManaged(window))
                    return true;
                XMapWindow(x, window);
                XFlush(x);
                return false;
            },
            60s);
        if (!managed)
            XDestroyWindow(x, window);
        return managed ? window : 0;
    }

    // Another application's window, holding the focus as the user left it (it never asks for
    // the focus again by itself).
    Window otherApplication()
    {
        const Window window = mapManaged();
        if (window && !zelk::test::spinUntil([&] { return windows.active() == window; }, 60s))
            ADD_FAILURE() << "the other application's window did not get the focus";
        return window;
    }

    // Waits until the window manager names a window of `pid` active.
    bool activeIs(qint64 pid, std::chrono::milliseconds bound = 60s)
    {
        return zelk::test::spinUntil([&] { return windows.pidOf(windows.active()) == pid; }, bound);
    }

    QProcess windowManager;
    ManagedWindows windows{QString::fromUtf8(zelk::test::serviceAddress(QStringLiteral("xvfb")))};
};

// Without a tray, the main window comes by itself once the wait for a tray host is over, but
// never with the focus, which stays with the application the user is typing into; and not
// while the push-to-talk key is held (the dictation goes to that application), only after. It
// lies wholly on the screen, title bar included.
TEST_F(ZelkUnderOpenbox, theWindowThatComesByItselfLeavesTheFocusWithTheOtherApplication)
{
    for (const bool dictating : {false, true}) {
        SCOPED_TRACE(dictating ? "dictating as the wait ends" : "idle as the wait ends");
        const Window other = otherApplication();
        ASSERT_NE(other, Window(0));

        QTemporaryDir config;
        ZelkExecutable zelk;
        zelk.start(display, {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
        ASSERT_TRUE(zelk.waitForLine(kReadyLine, kStartBound)) << zelk.errors().toStdString();
        const qint64 pid = zelk.process().processId();
        if (dictating)
            windows.key(XK_Alt_R, true);
        ASSERT_TRUE(zelk.waitForLine("app info: no tray host - opening the main window\n", kStartBound))
            << zelk.errors().toStdString();
        if (dictating) {
            EXPECT_FALSE(zelk::test::spinUntil([&] { return !windows.of(pid, "NORMAL").isEmpty(); }, 1s))
                << "the window came while the key was held";
            windows.key(XK_Alt_R, false);
        }
        ASSERT_TRUE(zelk::test::spinUntil([&] { return windows.of(pid, "NORMAL").size() == 1; }, 60s))
            << "the window did not come\n" << zelk.errors().toStdString();
        const Window main = windows.of(pid, "NORMAL").first();
        QRect frame;
        ASSERT_TRUE(zelk::test::spinUntil([&] { return !(frame = windows.frameOf(main)).isEmpty(); }, 60s));
        EXPECT_FALSE(activeIs(pid, 1s)) << "the window took the focus";
        EXPECT_EQ(windows.active(), other);
        frame = windows.frameOf(main);
        EXPECT_TRUE(windows.screen().contains(frame))
            << "the main window's frame " << frame.x() << ',' << frame.y() << ' ' << frame.width() << 'x'
            << frame.height() << " leaves the screen";
        quitCleanly(zelk);
        XDestroyWindow(windows.display(), other);
        XSync(windows.display(), False);
    }
}

// Asked for by a second launch, the window comes to the front with the focus; the settings
// window opened from it lies wholly on the screen, title bar included (it is taller than the
// room left around the main window on a 1280 x 800 screen).
TEST_F(ZelkUnderOpenbox, theWindowAskedForTakesTheFocusAndItsSettingsLieOnTheScreen)
{
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        const Window other = otherApplication();
        ASSERT_NE(other, Window(0));
        QTemporaryDir config;
        ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("org.zelk.ZELK"))));
        QFile defaults(config.filePath(QStringLiteral("org.zelk.ZELK/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(QByteArray(R"({"language": {"type": "string", "value": ")") + language + "\"}}");
        defaults.close();
        ZelkExecutable zelk;
        zelk.start(display, {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
        ASSERT_TRUE(zelk.waitForLine("app info: no tray host - opening the main window\n", kStartBound))
            << zelk.errors().toStdString();
        const qint64 pid = zelk.process().processId();
        ASSERT_TRUE(zelk::test::spinUntil([&] { return windows.of(pid, "NORMAL").size() == 1; }, 60s));
        const Window main = windows.of(pid, "NORMAL").first();

        QProcess again;
        again.setProcessEnvironment(zelk.environment());
        again.start(QStringLiteral(ZELK_EXECUTABLE), {});
        ASSERT_TRUE(again.waitForFinished(30000));
        ASSERT_TRUE(activeIs(pid)) << "the window asked for did not get the focus\n" << zelk.errors().toStdString();

        // Ctrl+, in the main window; again now and then, since the focus may reach the window
        // only after the window manager has named it active.
        int polls = 0;
        ASSERT_TRUE(zelk::test::spinUntil(
            [&] {
                if (windows.of(pid, "NORMAL").size() == 2)
                    return true;
                if (polls++ % 200 == 0) {
                    windows.key(XK_Control_L, true);
                    windows.key(XK_comma, true);
                    windows.key(XK_comma, false);
                    windows.key(XK_Control_L, false);
                }
                return false;
            },
            60s))
            << "the settings window did not open";
        Window settings = 0;
        for (const Window window : windows.of(pid, "NORMAL")) {
            if (window != main)
                settings = window;
        }
        QRect frame;
        ASSERT_TRUE(zelk::test::spinUntil([&] { return !(frame = windows.frameOf(settings)).isEmpty(); }, 60s));
        // Where the window manager put it first, and where it is once settled.
        for (int look = 0; look < 2; ++look) {
            SCOPED_TRACE(look == 0 ? "as framed" : "settled");
            frame = windows.frameOf(settings);
            EXPECT_TRUE(windows.screen().contains(frame))
                << "the settings window's frame " << frame.x() << ',' << frame.y() << ' ' << frame.width() << 'x'
                << frame.height() << " leaves the screen";
            zelk::test::spinUntil([] { return false; }, 500ms);
        }
        const QString shot = zelk::test::screenshotFolder() + QStringLiteral("/openbox-settings-over-main-")
            + QLatin1String(language) + QStringLiteral(".png");
        EXPECT_TRUE(windows.grabScreen().save(shot, "PNG")) << shot.toStdString();
        quitCleanly(zelk);
        XDestroyWindow(windows.display(), other);
        XSync(windows.display(), False);
    }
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
