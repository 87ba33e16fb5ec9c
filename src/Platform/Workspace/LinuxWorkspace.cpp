#include "LinuxWorkspace.h"

#include "Platform/Desktop/DesktopCommand.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace zelk {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");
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

bool hasOwner(const QDBusConnection& bus, const QString& name)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(name);
    return registered.isValid() && registered.value();
}

} // namespace

LinuxWorkspace::LinuxWorkspace(QDBusConnection systemBus, QDBusConnection sessionBus, Launcher launcher)
    : m_system(std::move(systemBus))
    , m_session(std::move(sessionBus))
    , m_launcher(launcher ? std::move(launcher) : Launcher(startDetached))
{
    if (hasOwner(m_system, kLogin)) {
        m_system.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
        QDBusMessage request = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager,
                                                              QStringLiteral("GetSessionByPID"));
        request << quint32(QCoreApplication::applicationPid());
        auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(request, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *call;
            if (reply.isValid())
                watchSession(reply.value().path());
        });
    }
    if (hasOwner(m_session, kScreenSaver)) {
        m_session.connect(kScreenSaver, kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), this,
                          SLOT(onScreenSaverActiveChanged(bool)));
    }
}

void LinuxWorkspace::watchSession(const QString& path)
{
    m_system.connect(kLogin, path, kLoginSession, QStringLiteral("Lock"), this, SLOT(onSessionLock()));
    m_system.connect(kLogin, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

Workspace::ObserverToken LinuxWorkspace::addObserver(WorkspaceNotification notification, std::function<void()> block)
{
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
        const auto it = m_observers.constFind(token);
        if (it == m_observers.cend())
            continue;
        const std::function<void()> block = it->second;
        block();
    }
}

void LinuxWorkspace::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        post(WorkspaceNotification::screensDidSleep);
}

void LinuxWorkspace::onSessionLock()
{
    post(WorkspaceNotification::sessionDidResignActive);
}

void LinuxWorkspace::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                const QStringList&)
{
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
    if (!command.isEmpty())
        m_launcher(command.first(), command.mid(1));
}

void LinuxWorkspace::activateFileViewerSelecting(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const auto openFolder = [launcher = m_launcher, folder] { launcher(QStringLiteral("xdg-open"), {folder}); };
    if (!m_session.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kFileManager,
                                                          QStringLiteral("ShowItems"));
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

QStringList LinuxWorkspace::accessibilitySettingsCommand(const QString& currentDesktop)
{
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
