/*
 * Turns D-Bus signals from logind and the screen saver into workspace notifications, and opens
 * desktop programs for settings and files. The constructor subscribes to sleep, then searches for
 * a logind session through asynchronous lookups, each started when the one before finds nothing.
 * The signal slots reduce what they hear to two notifications, which post() passes to the
 * registered observers. Showing a file asks the session's file manager first and falls back to
 * opening the folder with xdg-open.
 */
#include "LinuxWorkspace.h"

#include "Platform/Desktop/DesktopCommand.h"
#include "Platform/Log/Log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <unistd.h>

namespace zelk {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kLoginUser = QStringLiteral("org.freedesktop.login1.User");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
// logind answers at once; a hung one must not hold the session watch back for long.
constexpr int kCallTimeoutMs = 2000;
// Long enough for a file manager that the bus starts for the call.
constexpr int kFileManagerTimeoutMs = 10000;

bool startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

// The object path a logind call answered; empty for an error or another answer.
QString objectPathOf(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // An argument of another type converts to a default object path, so callers need to test only
    // for an empty string.
    return reply.arguments().first().value<QDBusObjectPath>().path();
}

bool hasOwner(const QDBusConnection& bus, const QString& name)
{
    // A connection that is not up may have no interface object, so both are tested first. The
    // question below blocks, but it goes to the bus itself, not to the service.
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(name);
    return registered.isValid() && registered.value();
}

} // namespace

LinuxWorkspace::LinuxWorkspace(QDBusConnection systemBus, QDBusConnection sessionBus, Launcher launcher,
                               FolderOpener openFolder)
    : m_system(std::move(systemBus))
    , m_session(std::move(sessionBus))
    , m_launcher(launcher ? std::move(launcher) : Launcher(startDetached))
    , m_openFolder(openFolder ? std::move(openFolder)
                              : FolderOpener([this](const QString& folder, std::function<void(bool)> done) {
                                    openFolderWithXdgOpen(this, folder, std::move(done));
                                }))
{
    // Without logind the whole search is skipped, and no call has to run into its timeout.
    if (hasOwner(m_system, kLogin)) {
        // SLOT() names the slot as text that is resolved at run time: a slot whose parameters
        // change without this text loses its signal with no compile error.
        m_system.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
        QDBusMessage request = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager,
                                                              QStringLiteral("GetSessionByPID"));
        request << quint32(QCoreApplication::applicationPid());
        // The reply comes through the event loop, so no session is watched yet when the
        // constructor returns.
        askLogin(request, [this](const QDBusMessage& reply) {
            if (const QString path = objectPathOf(reply); !path.isEmpty())
                watchSession(path, "the process's session");
            else
                findEnvironmentSession();
        });
    }
    if (m_session.isConnected()) {
        // A screen saver often starts after us: watch for its name to appear.
        m_screenSaverWatcher = new QDBusServiceWatcher(kScreenSaver, m_session,
                                                       QDBusServiceWatcher::WatchForRegistration, this);
        connect(m_screenSaverWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { watchScreenSaver(); });
        // Asked after the watcher is in place, so that a name appearing in between is not missed.
        // If both notice it, the flag in watchScreenSaver() makes the second call do nothing.
        if (hasOwner(m_session, kScreenSaver))
            watchScreenSaver();
    }
}

void LinuxWorkspace::watchScreenSaver()
{
    // Reached from the constructor and on every registration of the name. A failed connect()
    // leaves the flag false, so the next registration tries again.
    if (m_watchingScreenSaver)
        return;
    // The connection follows the name to whichever program owns it from now on.
    m_watchingScreenSaver = m_session.connect(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                              QStringLiteral("ActiveChanged"), this,
                                              SLOT(onScreenSaverActiveChanged(bool)));
}

// Sends a logind call without blocking and hands the reply, be it an answer, an error or a
// timeout, to `then`. The watcher is a child of this object, so a workspace that is destroyed
// first drops the callback; the lambdas that capture `this` depend on that.
void LinuxWorkspace::askLogin(const QDBusMessage& request, std::function<void(const QDBusMessage&)> then)
{
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(request, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [then = std::move(then)](QDBusPendingCallWatcher* call) {
                // The watcher is still emitting its signal here, so its deletion must wait for the
                // event loop.
                call->deleteLater();
                then(call->reply());
            });
}

// A process outside any session (a systemd user unit) watches the session it was started
// for, else the user's graphical session.
void LinuxWorkspace::findEnvironmentSession()
{
    // Without an id the GetSession call is skipped. An id that logind does not know brings an
    // error reply, which leads to the same next step.
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (id.isEmpty()) {
        findDisplaySession();
        return;
    }
    QDBusMessage request =
        QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, QStringLiteral("GetSession"));
    request << id;
    askLogin(request, [this](const QDBusMessage& reply) {
        if (const QString path = objectPathOf(reply); !path.isEmpty())
            watchSession(path, "the session of XDG_SESSION_ID");
        else
            findDisplaySession();
    });
}

// The last lookup takes two calls: GetUser turns the user id into an object path, and a property
// read on that object gives the display session. When either yields nothing the search ends with a
// log line.
void LinuxWorkspace::findDisplaySession()
{
    QDBusMessage request = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, QStringLiteral("GetUser"));
    request << quint32(::getuid());
    askLogin(request, [this](const QDBusMessage& reply) {
        const QString user = objectPathOf(reply);
        if (user.isEmpty()) {
            Log::app().info("no logind session to watch");
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(kLogin, user, kProperties, QStringLiteral("Get"));
        get << kLoginUser << QStringLiteral("Display");
        askLogin(get, [this](const QDBusMessage& reply) {
            // Display is (so): the session's id and its object path; "/" when the user has none.
            QString path;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                // Get wraps its answer in a variant, so there are two layers to unpack before the
                // structure.
                const QVariant display = reply.arguments().first().value<QDBusVariant>().variant();
                // QtDBus leaves a structure without a registered type as a QDBusArgument, whose
                // fields must be read in their order on the wire. Any other content leaves the
                // path empty and counts as no session.
                if (display.canConvert<QDBusArgument>()) {
                    const QDBusArgument argument = display.value<QDBusArgument>();
                    QString id;
                    QDBusObjectPath sessionPath;
                    argument.beginStructure();
                    argument >> id >> sessionPath;
                    argument.endStructure();
                    path = sessionPath.path();
                }
            }
            if (path.isEmpty() || path == QStringLiteral("/"))
                Log::app().info("no logind session to watch");
            else
                watchSession(path, "the user's display session");
        });
    });
}

void LinuxWorkspace::watchSession(const QString& path, const char* which)
{
    Log::app().info("watching logind session %{public}s (%{public}s)", path, which);
    // Lock is the request to lock the session; the property change below also catches a switch to
    // another session, which need not lock this one.
    m_system.connect(kLogin, path, kLoginSession, QStringLiteral("Lock"), this, SLOT(onSessionLock()));
    m_system.connect(kLogin, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

Workspace::ObserverToken LinuxWorkspace::addObserver(WorkspaceNotification notification, std::function<void()> block)
{
    // Tokens count upwards, which post() relies on to call observers in the order they registered.
    const ObserverToken token = m_nextToken++;
    m_observers.insert(token, {notification, std::move(block)});
    return token;
}

void LinuxWorkspace::removeObserver(ObserverToken token)
{
    m_observers.remove(token);
}

void LinuxWorkspace::post(WorkspaceNotification notification)
{
    // A block may add or remove observers: call the ones registered now.
    QList<ObserverToken> tokens;
    for (auto it = m_observers.cbegin(); it != m_observers.cend(); ++it) {
        if (it->first == notification)
            tokens << it.key();
    }
    std::sort(tokens.begin(), tokens.end());
    for (ObserverToken token : tokens) {
        // Looked up again because an earlier block may have removed this observer. With observers
        // 1, 2 and 3, if block 1 removes 2 and adds 4, then 1 and 3 run now and 4 waits for the
        // next post.
        const auto it = m_observers.constFind(token);
        if (it == m_observers.cend())
            continue;
        // The copy keeps the function alive while it runs, even if it removes its own entry.
        const std::function<void()> block = it->second;
        block();
    }
}

void LinuxWorkspace::onPrepareForSleep(bool sleeping)
{
    // logind sends this signal with true before sleep and with false after waking; only the first
    // is posted.
    if (sleeping)
        post(WorkspaceNotification::screensDidSleep);
}

// A lock and the session becoming inactive post the same notification and repeats are not
// filtered, so an observer may be called twice for one event.
void LinuxWorkspace::onSessionLock()
{
    post(WorkspaceNotification::sessionDidResignActive);
}

void LinuxWorkspace::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                const QStringList&)
{
    // The signal carries only the properties that changed, so Active may be absent and must be
    // tested before it is read. False posts; true, when the user comes back, does not.
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (interface == kLoginSession && active != changed.cend() && !active->toBool())
        post(WorkspaceNotification::sessionDidResignActive);
}

void LinuxWorkspace::onScreenSaverActiveChanged(bool active)
{
    if (active)
        post(WorkspaceNotification::screensDidSleep);
}

void LinuxWorkspace::openAccessibilitySettings()
{
    const QStringList command = accessibilitySettingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    // Also guards first(), which needs a list that is not empty.
    if (!command.isEmpty())
        m_launcher(command.first(), command.mid(1));
}

void LinuxWorkspace::activateFileViewerSelecting(const QString& path, std::function<void()> cannotShow)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The fallback for both paths: run at once without a session bus, or later when the file
    // manager's call fails or times out. Only if this fails too is cannotShow called, which may be
    // empty.
    const auto openFolder = [opener = m_openFolder, folder, cannotShow = std::move(cannotShow)] {
        opener(folder, [cannotShow](bool opened) {
            if (!opened && cannotShow)
                cannotShow();
        });
    };
    if (!m_session.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kFileManager,
                                                          QStringLiteral("ShowItems"));
    // ShowItems takes file URIs and a startup id, left empty here. Full encoding sends a space in
    // the path as %20.
    request << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
            << QString();
    // A file manager started by the bus for this call may take a while to answer; the
    // interface never waits for it.
    auto* watcher = new QDBusPendingCallWatcher(m_session.asyncCall(request, kFileManagerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [openFolder](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (call->isError())
            openFolder();
    });
}

// Runs xdg-open and reports through `done`, which must hold a function. A failed start is reported
// by errorOccurred, and a program that did start by finished.
void LinuxWorkspace::openFolderWithXdgOpen(QObject* owner, const QString& folder, std::function<void(bool)> done)
{
    // The last of what it wrote is enough to say why it failed; reading as it comes keeps a
    // chatty program it started from blocking on a full pipe.
    constexpr qsizetype kKeptOutput = 2048;
    auto* process = new QProcess(owner);
    auto output = std::make_shared<QByteArray>();
    // Error text usually goes to stderr, so both channels feed the one buffer.
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, output] {
        output->append(process->readAllStandardOutput());
        // Cuts from the front: 3000 bytes lose their first 952 and keep the last 2048.
        if (output->size() > kKeptOutput)
            output->remove(0, output->size() - kKeptOutput);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        // A crash is signalled here too, but finished follows it; acting on both would call `done`
        // twice.
        if (error != QProcess::FailedToStart)
            return;
        Log::app().error("cannot open a folder: xdg-open did not start");
        process->deleteLater();
        done(false);
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, output, done](int exitCode, QProcess::ExitStatus status) {
                         // Takes what is still unread at exit, so that the last line is complete
                         // before it is logged.
                         output->append(process->readAllStandardOutput());
                         const bool opened = status == QProcess::NormalExit && exitCode == 0;
                         if (!opened) {
                             // Trimmed first, or a trailing newline would make the last line
                             // empty. Without any newline lastIndexOf() gives -1, and mid(0) keeps
                             // the whole text.
                             const QByteArray trimmed = output->trimmed();
                             Log::app().error("cannot open a folder: xdg-open ended with %d: %{public}s", exitCode,
                                              QString::fromUtf8(trimmed.mid(trimmed.lastIndexOf('\n') + 1)));
                         }
                         process->deleteLater();
                         done(opened);
                     });
    // Comes last because a failure can be signalled during start(), when the handlers must already
    // be connected.
    process->start(QStringLiteral("xdg-open"), {folder});
}

QStringList LinuxWorkspace::accessibilitySettingsCommand(const QString& currentDesktop)
{
    // Each command lists the program first and its arguments after it, the split that
    // openAccessibilitySettings() makes with first() and mid(1).
    static const DesktopCommand known[] = {
        {"GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")}},
        {"Unity", {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")}},
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-settings"), QStringLiteral("universal-access")}},
        {"XFCE", {QStringLiteral("xfce4-accessibility-settings")}},
        {"MATE", {QStringLiteral("mate-at-properties")}},
    };
    return commandForDesktop(currentDesktop, known);
}

} // namespace zelk
