#include "PortalKeySynthesizer.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Log/Log.h"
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

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// The portal answers a call at once and the request later; a first call may have to wait for
// the bus to start the portal and its desktop backend.
constexpr int kCallTimeoutMs = 10'000;
// Creating the session and choosing its devices involve nobody but the portal.
constexpr Duration kAnswerWait = 10s;
// Starting it may show the user the desktop's consent dialog, on the first paste: half a
// minute is ample to read and answer it, and the dictated text waits on the clipboard that
// long; a keystroke much later would reach whatever the user has turned to meanwhile.
constexpr Duration kConsentWait = 30s;

// Answers kept for requests we have not named yet.
constexpr qsizetype kUnclaimedKept = 8;

// RemoteDesktop's device types.
constexpr uint kKeyboard = 1;

// X keysyms, which the portal takes for the keys.
constexpr int kControlL = 0xffe3;
constexpr int kShiftL = 0xffe1;
constexpr int kV = 0x0076;
constexpr uint kReleased = 0;
constexpr uint kPressed = 1;

// The session handle comes as an object path, as documented, or (some versions) as a string.
QString handleOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString();
    return {};
}

} // namespace

PortalKeySynthesizer::PortalKeySynthesizer(QDBusConnection sessionBus, Accessibility& accessibility, Clock* clock)
    : m_bus(std::move(sessionBus))
    , m_accessibility(accessibility)
    , m_clock(clock)
{
    // Every answer and every end of a session is heard, whatever its path: an answer that comes
    // before we know the path it is for waits for us to ask (the portal may answer on another
    // path than the one we expect, and we learn that path only from the call's reply).
    m_bus.connect(kPortal, QString(), kRequest, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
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

    // Sent all at once: the bus keeps one sender's messages in order, the chord arrives without
    // a round trip's pause between its keys, and a key refused in between does not keep the
    // releases from going.
    const QString handle = m_session;
    std::vector<Promise<QDBusMessage>> replies;
    for (const auto& [keysym, state] : keys) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemoteDesktop, QStringLiteral("NotifyKeyboardKeysym"));
        message << QVariant::fromValue(QDBusObjectPath(handle)) << QVariantMap() << keysym << state;
        replies.push_back(send(std::move(message)));
    }
    QString error;
    for (const Promise<QDBusMessage>& reply : replies) {
        const QDBusMessage answered = co_await reply.value();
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
    const QString handle = handleOf(created->value(QStringLiteral("session_handle")));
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
    const QString token = QStringLiteral("zelk%1").arg(++m_nextToken);
    options.insert(QStringLiteral("handle_token"), token);
    // The answer may come before the call's reply: it is awaited on the path the portal builds
    // from our name and the token before calling, and then on the one it returns.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString expected = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    const Promise<Answer> answer;
    listen(expected, answer);
    QDBusMessage message = QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemoteDesktop, method);
    message.setArguments(arguments << options);
    const QDBusMessage reply = co_await send(std::move(message)).value();
    QString request = expected;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QString returned = reply.arguments().first().value<QDBusObjectPath>().path();
        if (!returned.isEmpty() && returned != expected) {
            request = returned;
            listen(request, answer);
        }
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        stopListening(expected);
        Log::inject().info("no paste keystroke: the portal's %{public}s failed (%{public}s: %{public}s)", method,
                           reply.errorName(), reply.errorMessage());
        co_return std::nullopt;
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
    stopListening(expected);
    stopListening(request);
    if (!got)
        co_return std::nullopt;
    if (got->portalLeft) {
        Log::inject().info("no paste keystroke: the portal left the bus during its %{public}s", method);
        co_return std::nullopt;
    }
    if (got->response == 1) {
        Log::inject().info("no paste keystroke: the portal's %{public}s was cancelled", method);
        co_return std::nullopt;
    }
    if (got->response != 0) {
        Log::inject().info("no paste keystroke: the portal's %{public}s was refused (%u)", method, got->response);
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

void PortalKeySynthesizer::listen(const QString& request, const Promise<Answer>& answer)
{
    const auto early = m_unclaimed.find(request);
    if (early != m_unclaimed.end()) {
        answer.resolve(*early);
        m_unclaimed.erase(early);
        return;
    }
    m_requests.insert(request, answer);
}

void PortalKeySynthesizer::stopListening(const QString& request)
{
    m_requests.remove(request);
}

void PortalKeySynthesizer::onResponse(uint response, const QVariantMap& results, const QDBusMessage& message)
{
    const auto it = m_requests.constFind(message.path());
    if (it != m_requests.cend()) {
        it->resolve(Answer{response, results});
        return;
    }
    // Only the answers to our own requests reach us, and those arrive at most a round trip
    // before we look for them: a few are plenty.
    if (m_unclaimed.size() >= kUnclaimedKept)
        m_unclaimed.clear();
    m_unclaimed.insert(message.path(), Answer{response, results});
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
    const QList<Promise<Answer>> waiting = m_requests.values();
    for (const Promise<Answer>& answer : waiting)
        answer.resolve(Answer{2, {}, true});
    m_unclaimed.clear();
    if (!m_session.isEmpty())
        forgetSession("the portal left the bus");
}

} // namespace zelk
