#include "PortalKeySynthesizer.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Log/Log.h"
#include "Platform/Portal/PortalNames.h"
#include "Runtime/Race.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

#include <chrono>
#include <utility>
#include <vector>

namespace zelk {

namespace {

using namespace std::chrono_literals;

using Portal::kCallTimeoutMs;
const QString& kPortal = Portal::kService;
const QString& kPortalPath = Portal::kPath;
const QString& kRemoteDesktop = Portal::kRemoteDesktopInterface;
const QString& kRequest = Portal::kRequestInterface;
const QString& kSession = Portal::kSessionInterface;

// Creating the session and choosing its devices involve nobody but the portal.
constexpr Duration kAnswerWait = 10s;
// Starting it may show the user the desktop's consent dialog, on the first paste: half a
// minute is ample to read and answer it, and the dictated text waits on the clipboard that
// long; a keystroke much later would reach whatever the user has turned to meanwhile.
constexpr Duration kConsentWait = 30s;

// RemoteDesktop's device types.
constexpr uint kKeyboard = 1;

// X keysyms, which the portal takes for the keys.
constexpr int kControlL = 0xffe3;
constexpr int kShiftL = 0xffe1;
constexpr int kV = 0x0076;
constexpr uint kReleased = 0;
constexpr uint kPressed = 1;

} // namespace

PortalKeySynthesizer::PortalKeySynthesizer(QDBusConnection sessionBus, Accessibility& accessibility, Clock* clock)
    : m_bus(std::move(sessionBus))
    , m_accessibility(accessibility)
    , m_clock(clock)
    , m_requests(m_bus, QStringLiteral("zelk"))
{
    // Every end of a session is heard, whatever its path.
    m_bus.connect(kPortal, QString(), kSession, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    m_portalWatcher = new QDBusServiceWatcher(kPortal, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_portalWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) { onPortalOwnerChanged(oldOwner); });
}

PortalKeySynthesizer::~PortalKeySynthesizer()
{
    if (!m_session.isEmpty() && QCoreApplication::instance())
        closeSession(m_session);
}

Clock& PortalKeySynthesizer::clock() const
{
    return m_clock ? *m_clock : Clock::current();
}

Task<bool> PortalKeySynthesizer::focusPastesPrimarySelection()
{
    co_return false;
}

Task<bool> PortalKeySynthesizer::canPaste()
{
    co_return co_await session();
}

Task<bool> PortalKeySynthesizer::postPasteShortcut(Target)
{
    // The desktop may have ended the session between its opening and this.
    if (!co_await session() || m_session.isEmpty())
        co_return false;
    const bool terminal = m_accessibility.focusIsInTerminal();
    std::vector<std::pair<int, uint>> keys{{kControlL, kPressed}};
    if (terminal)
        keys.emplace_back(kShiftL, kPressed);
    keys.emplace_back(kV, kPressed);
    keys.emplace_back(kV, kReleased);
    if (terminal)
        keys.emplace_back(kShiftL, kReleased);
    keys.emplace_back(kControlL, kReleased);

    // One at a time, each once the portal has answered the one before: the portal handles
    // every call on a thread of its own, so calls that overlap reach the desktop in no set
    // order, and a release that overtakes its press leaves the key held, repeating in the
    // user's window. A key refused in between does not keep the releases from going.
    const QString handle = m_session;
    QString error;
    for (const std::pair<int, uint>& key : keys) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemoteDesktop, QStringLiteral("NotifyKeyboardKeysym"));
        message << QVariant::fromValue(QDBusObjectPath(handle)) << QVariantMap() << key.first << key.second;
        const QDBusMessage answered = co_await send(std::move(message)).value();
        if (answered.type() != QDBusMessage::ReplyMessage && error.isEmpty())
            error = answered.errorName() + QStringLiteral(": ") + answered.errorMessage();
    }
    if (!error.isEmpty()) {
        Log::inject().info("no paste keystroke: the portal refused the keys (%{public}s)", error);
        // A session the portal no longer knows is opened anew on the next paste.
        if (m_session == handle)
            forgetSession("its keys were refused");
        co_return false;
    }
    co_return true;
}

Task<bool> PortalKeySynthesizer::session()
{
    if (!m_session.isEmpty())
        co_return true;
    if (m_opening) {
        const Promise<bool> opening = *m_opening;
        try {
            co_return co_await opening.value();
        } catch (const BrokenPromiseError&) {
            co_return false;
        }
    }
    const Promise<bool> opened;
    m_opening = opened;
    bool result = false;
    try {
        result = co_await openSession();
    } catch (...) {
        m_opening.reset();
        opened.resolve(false);
        throw;
    }
    m_opening.reset();
    opened.resolve(result);
    co_return result;
}

Task<bool> PortalKeySynthesizer::openSession()
{
    // Braced lists are kept out of the awaited calls: GCC 12 miscompiles them there.
    QVariantMap sessionOptions;
    sessionOptions.insert(QStringLiteral("session_handle_token"), QStringLiteral("zelk_paste_%1").arg(++m_nextToken));
    const std::optional<QVariantMap> created =
        co_await ask(QStringLiteral("CreateSession"), QVariantList(), sessionOptions, kAnswerWait);
    if (!created)
        co_return false;
    const QString handle = Portal::sessionHandleOf(created->value(QStringLiteral("session_handle")));
    if (handle.isEmpty()) {
        Log::inject().info("no paste keystroke: the portal named no remote desktop session");
        co_return false;
    }
    QVariantList onSession;
    onSession << QVariant::fromValue(QDBusObjectPath(handle));
    QVariantMap devices;
    devices.insert(QStringLiteral("types"), QVariant::fromValue(kKeyboard));
    const std::optional<QVariantMap> selected =
        co_await ask(QStringLiteral("SelectDevices"), onSession, devices, kAnswerWait);
    std::optional<QVariantMap> started;
    if (selected) {
        // No parent window: Wayland gives us none to name.
        onSession << QString();
        started = co_await ask(QStringLiteral("Start"), onSession, QVariantMap(), kConsentWait);
    }
    // A desktop that starts the session without a keyboard has none to lend us.
    const bool keyboard = started && (!started->contains(QStringLiteral("devices"))
                                      || (started->value(QStringLiteral("devices")).toUInt() & kKeyboard) != 0);
    if (started && !keyboard)
        Log::inject().info("no paste keystroke: the desktop started the remote desktop session without a keyboard");
    if (!keyboard) {
        closeSession(handle);
        co_return false;
    }
    m_session = handle;
    Log::inject().info("the remote desktop session for the paste key started");
    co_return true;
}

Task<std::optional<QVariantMap>> PortalKeySynthesizer::ask(QString method, QVariantList arguments, QVariantMap options,
                                                           Duration wait)
{
    using Answer = PortalRequests::Answer;
    const Promise<Answer> answer;
    const PortalRequests::Opened opened = m_requests.open(answer);
    options.insert(QStringLiteral("handle_token"), opened.token);
    QDBusMessage message = QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemoteDesktop, method);
    message.setArguments(arguments << options);
    const QDBusMessage reply = co_await send(std::move(message)).value();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_requests.forget(opened.id);
        Log::inject().info("no paste keystroke: the portal's %{public}s failed (%{public}s: %{public}s)", method,
                           reply.errorName(), reply.errorMessage());
        co_return std::nullopt;
    }
    QString request = m_requests.requestPath(opened.token);
    const QString returned = PortalRequests::returnedPath(reply);
    if (!returned.isEmpty()) {
        request = returned;
        m_requests.follow(opened.id, returned);
    }
    std::optional<Answer> got;
    try {
        got = co_await withTimeout(
            wait, [](Promise<Answer> awaited) -> Task<Answer> { co_return co_await awaited.value(); }(answer), clock());
    } catch (const TimeoutError&) {
        // Nobody will act on an answer given after this: the request is withdrawn.
        m_bus.send(QDBusMessage::createMethodCall(kPortal, request, kRequest, QStringLiteral("Close")));
        Log::inject().info("no paste keystroke: the portal's %{public}s got no answer within %lld s", method,
                           static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    }
    m_requests.forget(opened.id);
    if (!got)
        co_return std::nullopt;
    if (got->portalLeft) {
        Log::inject().info("no paste keystroke: the portal left the bus during its %{public}s", method);
        co_return std::nullopt;
    }
    if (got->code == 1) {
        Log::inject().info("no paste keystroke: the portal's %{public}s was cancelled", method);
        co_return std::nullopt;
    }
    if (got->code != 0) {
        Log::inject().info("no paste keystroke: the portal's %{public}s was refused (%u)", method, got->code);
        co_return std::nullopt;
    }
    co_return got->results;
}

Promise<QDBusMessage> PortalKeySynthesizer::send(const QDBusMessage& message)
{
    const Promise<QDBusMessage> replied;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [replied](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        replied.resolve(finished->reply());
    });
    return replied;
}

void PortalKeySynthesizer::onSessionClosed(const QDBusMessage& message)
{
    if (!m_session.isEmpty() && message.path() == m_session)
        forgetSession("the desktop closed it");
}

void PortalKeySynthesizer::closeSession(const QString& handle)
{
    m_bus.send(QDBusMessage::createMethodCall(kPortal, handle, kSession, QStringLiteral("Close")));
}

void PortalKeySynthesizer::forgetSession(const char* why)
{
    Log::inject().info("the remote desktop session for the paste key ended (%{public}s); the next paste opens another",
                       why);
    m_session.clear();
}

void PortalKeySynthesizer::onPortalOwnerChanged(const QString& oldOwner)
{
    if (oldOwner.isEmpty())
        return;
    // Its sessions and requests went with it: whoever waits for an answer hears now.
    m_requests.abandonAll();
    if (!m_session.isEmpty())
        forgetSession("the portal left the bus");
}

} // namespace zelk
