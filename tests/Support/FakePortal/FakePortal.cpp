/*
 * Runs a private D-Bus daemon and a Python portal script as child processes and steers the script
 * over a control interface. The bus starts on first use and is shared by the portals of the
 * process, while each FakePortal starts its own script and waits for its "ready" line. Controls
 * and queries go through Private::call, on a named connection apart from the session bus one. A
 * failed start is kept as text; calls then send nothing, and queries return an empty list or zero.
 */
#include "FakePortal.h"

#include "QtWait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>

namespace zelk::test {

using namespace std::chrono_literals;

namespace {

constexpr char kControlService[] = "org.zelk.test.FakePortal";
constexpr char kControlPath[] = "/org/zelk/test/FakePortal";
constexpr char kControlInterface[] = "org.zelk.test.FakePortal";
constexpr char kControlConnection[] = "zelk-fake-portal-control";

// Children of a test die with it, even when it crashes.
void dieWithParent(QProcess& process)
{
    // Runs in the child between fork and exec, and the setting survives the exec. Linux ties the
    // signal to the thread that started the child, so that thread has to outlive it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A bus that only carries what the test puts on it: no service directories, so that a call
// to a portal that left is answered at once, never by an activated real portal.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Once set up, holds either an address or an error, not both.
struct PrivateBus {
    QTemporaryDir dir;
    QProcess* daemon = nullptr; // never deleted: it lives until the process ends
    QString address;
    QString error;
};

PrivateBus& privateBus()
{
    // The initializer runs once, so a failed start is remembered and not tried again. The object
    // is reached through a pointer that is never deleted, which keeps the QProcess destructor out
    // of static destruction.
    static PrivateBus* bus = [] {
        auto* bus = new PrivateBus;
        QFile config(bus->dir.filePath(QStringLiteral("bus.conf")));
        if (!bus->dir.isValid() || !config.open(QIODevice::WriteOnly)) {
            bus->error = QStringLiteral("cannot write the private bus's configuration");
            return bus;
        }
        // Puts the temporary directory into the listen address, where the daemon makes its socket.
        config.write(QString::fromLatin1(kBusConfig).arg(bus->dir.path()).toUtf8());
        // Flushes the text to disk before the daemon reads it.
        config.close();
        bus->daemon = new QProcess;
        dieWithParent(*bus->daemon);
        bus->daemon->setProgram(QStringLiteral("dbus-daemon"));
        // Without forking, the daemon stays our direct child, so its process id and the death
        // signal apply to it. The address goes to descriptor 1, the output read below.
        bus->daemon->setArguments({QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                   QStringLiteral("--config-file=") + config.fileName()});
        bus->daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus->daemon->start();
        if (!bus->daemon->waitForStarted(10000)) {
            bus->error = QStringLiteral("cannot start dbus-daemon (run scripts/install-deps)");
            return bus;
        }
        // Static because atexit takes a plain function, whose lambda can't capture a local.
        static const qint64 pid = bus->daemon->processId();
        std::atexit([] { ::kill(static_cast<pid_t>(pid), SIGTERM); });
        // Also ends when the daemon exits early; the line read next is then empty and becomes the
        // error.
        spinUntil([&] { return bus->daemon->canReadLine() || bus->daemon->state() == QProcess::NotRunning; }, 30s);
        bus->address = QString::fromUtf8(bus->daemon->readLine().trimmed());
        if (bus->address.isEmpty()) {
            bus->error = QStringLiteral("dbus-daemon gave no address");
            return bus;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address.toUtf8());
        return bus;
    }();
    return *bus;
}

QDBusConnection controlConnection()
{
    // Looks up an existing connection by name; until one has been made under that name the result
    // is not connected, and the line below opens it.
    QDBusConnection connection(QString::fromLatin1(kControlConnection));
    if (connection.isConnected())
        return connection;
    return QDBusConnection::connectToBus(privateBus().address, QString::fromLatin1(kControlConnection));
}

QString python()
{
    // The system's interpreter, which has python3-gi (a private one on PATH may not).
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStringLiteral("python3");
}

} // namespace

FakePortal::Options FakePortal::Options::kdePlasma527()
{
    Options options;
    options.stringSessionHandle = true;
    options.requestPathSuffix = QStringLiteral("_1");
    options.bindNeedsCreateShortcuts = true;
    return options;
}

struct FakePortal::Private {
    QProcess process;
    QString error;

    // After a failed start this returns a default message, whose type is not ReplyMessage; a D-Bus
    // error is logged and returned. Callers that read a result therefore check the type first.
    QDBusMessage call(const char* method, const QVariantList& arguments = {}) const
    {
        if (!error.isEmpty())
            return {};
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kControlService),
                                                              QString::fromLatin1(kControlPath),
                                                              QString::fromLatin1(kControlInterface),
                                                              QString::fromLatin1(method));
        message.setArguments(arguments);
        // Blocks for up to ten seconds without running the event loop, so signals the call sets
        // off reach objects of this thread only when the test spins its loop afterwards.
        const QDBusMessage reply = controlConnection().call(message, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            qWarning("fake portal: %s failed: %s", method, qPrintable(reply.errorMessage()));
        return reply;
    }
};

FakePortal::FakePortal() : FakePortal(Options{}) {}

FakePortal::FakePortal(const Options& options) : d(std::make_unique<Private>())
{
    // Has to precede the script's start: it sets DBUS_SESSION_BUS_ADDRESS, which the child
    // inherits.
    PrivateBus& bus = privateBus();
    if (!bus.error.isEmpty()) {
        d->error = bus.error;
        return;
    }
    // With kdePlasma527() the script gets --shortcuts-version 1 --string-session-handle
    // --request-path-suffix _1 --bind-needs-create-shortcuts.
    QStringList arguments{QStringLiteral(ZELK_FAKE_PORTAL_SCRIPT)};
    if (!options.globalShortcuts)
        arguments << QStringLiteral("--without-global-shortcuts");
    arguments << QStringLiteral("--shortcuts-version") << QString::number(options.shortcutsVersion);
    if (options.stringSessionHandle)
        arguments << QStringLiteral("--string-session-handle");
    if (!options.requestPathSuffix.isEmpty())
        arguments << QStringLiteral("--request-path-suffix") << options.requestPathSuffix;
    if (options.bindNeedsCreateShortcuts)
        arguments << QStringLiteral("--bind-needs-create-shortcuts");

    dieWithParent(d->process);
    d->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    d->process.start(python(), arguments);
    if (!d->process.waitForStarted(10000)) {
        d->error = QStringLiteral("cannot start the fake portal: ") + d->process.errorString();
        return;
    }
    // Waits for the first line or an early exit; anything but "ready" counts as a failed start.
    spinUntil([&] { return d->process.canReadLine() || d->process.state() == QProcess::NotRunning; }, 30s);
    if (d->process.readLine().trimmed() != "ready")
        d->error = QStringLiteral("the fake portal did not start (is python3-gi installed?)");
}

FakePortal::~FakePortal()
{
    if (d->process.state() == QProcess::NotRunning)
        return;
    // Closing its input ends it; the bus then releases its names.
    d->process.closeWriteChannel();
    // A script that ignores the closed input for five seconds is killed, then waited for so that
    // it is gone before the next portal starts.
    if (!d->process.waitForFinished(5000)) {
        d->process.kill();
        d->process.waitForFinished(5000);
    }
}

const QString& FakePortal::error() const
{
    return d->error;
}

QString FakePortal::busAddress()
{
    return privateBus().address;
}

void FakePortal::press(uint repeats)
{
    // The C++ type inside the variant picks the D-Bus type: uint travels as "u", where a plain int
    // would be "i".
    d->call("Press", {repeats});
}

void FakePortal::release()
{
    d->call("Release");
}

void FakePortal::setNextResponse(const QString& method, uint response)
{
    d->call("SetNextResponse", {method, response});
}

void FakePortal::setTrigger(const QString& description)
{
    d->call("SetTrigger", {description});
}

void FakePortal::setShortcutsVersion(uint version)
{
    d->call("SetShortcutsVersion", {version});
}

void FakePortal::holdResponses(bool hold)
{
    d->call("HoldResponses", {hold});
}

void FakePortal::closeSessions(const QString& interface)
{
    d->call("CloseSessions", {interface});
}

void FakePortal::vanish()
{
    d->call("Vanish");
}

void FakePortal::comeBack()
{
    // Goes to the control service, which must stay on the bus while the portal is away.
    d->call("Return");
}

QList<FakePortal::KeyEvent> FakePortal::keyEvents() const
{
    QList<KeyEvent> events;
    const QDBusMessage reply = d->call("KeyEvents");
    // A failed call gives the same empty list as no events; error() or the logged warning tells
    // them apart.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return events;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        KeyEvent event;
        argument.beginStructure();
        // The reads must follow the structure's wire order and types: string, int32, uint32.
        argument >> event.kind >> event.value >> event.state;
        argument.endStructure();
        events.append(event);
    }
    argument.endArray();
    return events;
}

QList<FakePortal::Call> FakePortal::calls() const
{
    QList<Call> calls;
    const QDBusMessage reply = d->call("Calls");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    for (auto& [method, options] : entries(reply.arguments().constFirst()))
        calls.append({method, options});
    return calls;
}

QStringList FakePortal::callNames() const
{
    // Asks the portal afresh, so the names are those recorded up to this moment.
    QStringList names;
    for (const Call& call : calls())
        names << call.method;
    return names;
}

QList<FakePortal::Shortcut> FakePortal::boundShortcuts() const
{
    QList<Shortcut> shortcuts;
    const QDBusMessage reply = d->call("BoundShortcuts");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return shortcuts;
    for (auto& [id, properties] : entries(reply.arguments().constFirst()))
        shortcuts.append({id, properties});
    return shortcuts;
}

QList<std::pair<QString, QVariantMap>> FakePortal::entries(const QVariant& list)
{
    QList<std::pair<QString, QVariantMap>> result;
    // The list arrives still marshalled, and each structure has to be closed before the next is
    // opened.
    const auto argument = list.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name;
        QVariantMap map;
        argument.beginStructure();
        argument >> name >> map;
        argument.endStructure();
        result.append({name, map});
    }
    argument.endArray();
    return result;
}

uint FakePortal::sessionCount(const QString& interface) const
{
    const QDBusMessage reply = d->call("SessionCount", {interface});
    // Zero can mean a failed call as well as no open session.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return reply.arguments().constFirst().toUInt();
}

} // namespace zelk::test
