/*
 * Keeps one portal session for the push-to-talk shortcut and turns the portal's answers and
 * signals into state, trigger and hold changes. open() sends CreateSession; its answer leads to
 * ListShortcuts, or straight to BindShortcuts once bind() was called, and a list with a trigger
 * ends in applyShortcuts(). These three calls go through request(), and the next starts from the
 * answer before it or when m_requests is idle. An empty m_session means that no session is open,
 * and the signal handlers then ignore what they hear. lose() drops session, requests and hold
 * together, after which the service watcher or bind() starts over with open().
 */
#include "PortalGlobalShortcuts.h"

#include "NullGlobalShortcuts.h"
#include "Platform/Log/Log.h"
#include "Platform/Portal/PortalNames.h"
#include "Platform/Session/SessionKind.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

namespace zelk {

namespace {

using namespace std::chrono_literals;

using Portal::kCallTimeoutMs;
using Portal::kService;
using Portal::kSessionInterface;
const QString& kPortalPath = Portal::kPath;
const QString& kShortcutsInterface = Portal::kGlobalShortcutsInterface;

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes the fields in the order of the signature (sa{sv}); operator>> has to read them in the
// same order, or the lists no longer decode.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace zelk

// Has to stand at global scope, hence the namespace closed above and reopened below, and ahead of
// the code that puts the type into a QVariant.
Q_DECLARE_METATYPE(zelk::PortalShortcut)

namespace zelk {

namespace {

// QtDBus can neither send nor decode these types before they are registered, so the constructor
// calls this first. The element and the list are separate types to it, each with its own
// registration; the static runs both once, however many objects are made.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Built anew for each request, so that a description set since the last one goes out with the
// next.
QList<PortalShortcut> ourShortcuts()
{
    return {{QString::fromLatin1(GlobalShortcuts::kShortcutId),
             {{QStringLiteral("description"), GlobalShortcuts::description()},
              {QStringLiteral("preferred_trigger"), GlobalShortcuts::preferredTrigger()}}}};
}

const char* describeResponse(uint code)
{
    switch (code) {
    case 0: return "granted";
    case 1: return "cancelled by the user";
    default: return "refused";
    }
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, Timeouts timeouts, QObject* parent)
    : GlobalShortcuts(parent)
    , m_bus(std::move(bus))
    , m_timeouts(timeouts)
    , m_requests(m_bus, QStringLiteral("zelk_shortcuts_"))
{
    registerTypes();
    subscribe(true);

    m_watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                // Both names are set when one portal replaces another in a single step. lose()
                // must then run first: it empties m_session and drops the requests, without which
                // open() would return at its own check.
                if (!oldOwner.isEmpty())
                    lose("the shortcuts portal left the bus");
                if (!newOwner.isEmpty()) {
                    Log::hotkey().info("the shortcuts portal is back; opening the shortcut again");
                    open();
                }
            });
    // Opened from the event loop, so that whoever made us connects to the signals first.
    QTimer::singleShot(0, this, [this] {
        // A bind() or a returning portal may have started the opening before this timer fires.
        if (m_session.isEmpty() && m_requests.idle())
            open();
    });
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    subscribe(false);
    if (!m_session.isEmpty()) {
        // The desktop keeps the binding; the session itself ends with us.
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Close")));
    }
}

void PortalGlobalShortcuts::subscribe(bool on)
{
    // QtDBus delivers signals to slots named as text only. An empty path takes the signal on
    // every path.
    struct Subscription {
        const QString& path;
        const QString& interface;
        QString name;
        const char* slot;
    };
    // The session's path is unknown until CreateSession answers, so Closed is heard on every path
    // and onSessionClosed() compares it. The table holds references, which is why this is a named
    // variable that outlives it.
    const QString anyPath;
    const Subscription subscriptions[] = {
        {anyPath, kSessionInterface, QStringLiteral("Closed"), SLOT(onSessionClosed(QDBusMessage))},
        {kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), SLOT(onActivated(QDBusMessage))},
        {kPortalPath, kShortcutsInterface, QStringLiteral("Deactivated"), SLOT(onDeactivated(QDBusMessage))},
        {kPortalPath, kShortcutsInterface, QStringLiteral("ShortcutsChanged"), SLOT(onShortcutsChanged(QDBusMessage))},
    };
    // One table serves both directions because disconnect() finds a subscription only by the same
    // service, path, interface, name and slot it was made with.
    for (const Subscription& s : subscriptions) {
        if (on)
            m_bus.connect(kService, s.path, s.interface, s.name, this, s.slot);
        else
            m_bus.disconnect(kService, s.path, s.interface, s.name, this, s.slot);
    }
}

// Only the kind of reply counts, not the version in it: an error, a timeout included, means that
// the shortcuts are not offered.
bool PortalGlobalShortcuts::isOffered(const QDBusConnection& bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kShortcutsInterface, QStringLiteral("version")});
    const QDBusMessage reply = bus.call(get, QDBus::Block, static_cast<int>(timeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool PortalGlobalShortcuts::canConfigure() const
{
    // m_version is 0 until the portal has told it, so an open session alone is not enough: version
    // 1 gives false, version 2 with a session true.
    return m_version >= 2 && !m_session.isEmpty();
}

void PortalGlobalShortcuts::configure()
{
    if (!canConfigure())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPortalPath, kShortcutsInterface,
                                                       QStringLiteral("ConfigureShortcuts"));
    // Sent directly rather than through request(): no Response is awaited, and a failure is logged
    // without touching the state or the trigger.
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QString(), QVariantMap{}});
    // The new trigger, if the user picks one, comes as ShortcutsChanged.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* finished) {
        if (finished->isError())
            Log::hotkey().error("the desktop did not open its shortcut settings: %{public}s",
                                finished->error().message());
        finished->deleteLater();
    });
}

void PortalGlobalShortcuts::bind()
{
    // Set before the early return, which relies on it: a CreateSession or ListShortcuts answer
    // still to come reads it and goes on to bindShortcuts(). It is never cleared, so a session
    // opened after a loss binds as well, without listing first.
    m_bindWanted = true;
    if (!m_requests.idle())
        return; // the answer in flight leads to the binding
    if (m_session.isEmpty()) {
        open();
        return;
    }
    // A bound shortcut is not asked for again; an unbound one is, at every call, on the session
    // already open.
    if (m_state != State::bound)
        bindShortcuts();
}

void PortalGlobalShortcuts::open()
{
    // Allows one session and one request at a time, so the start timer, the service watcher and
    // bind() may all call this.
    if (!m_session.isEmpty() || !m_requests.idle())
        return;
    setState(State::connecting);

    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kShortcutsInterface, QStringLiteral("version")});
    // Runs beside CreateSession and holds nothing up. On an error m_version keeps its earlier
    // value, 0 at first, which leaves canConfigure() false.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (!reply.isError())
            m_version = reply.value().variant().toUInt();
        finished->deleteLater();
    });

    QVariantMap options{{QStringLiteral("session_handle_token"), QString::fromLatin1(kSessionToken)},
                        {QStringLiteral("shortcuts"), QVariant::fromValue(ourShortcuts())}};
    request(QStringLiteral("CreateSession"), {}, options, m_timeouts.answer, [this](uint code, const QVariantMap& results) {
        const QString session = Portal::sessionHandleOf(results.value(QStringLiteral("session_handle")));
        // An answer of 0 without a readable handle is a failure too, since every later call has to
        // name the session. Nothing retries from here: the next attempt comes from bind() or from
        // the portal's return.
        if (code != 0 || session.isEmpty()) {
            Log::hotkey().error("the desktop did not open the shortcut's session (%{public}s)", describeResponse(code));
            setState(State::closed);
            return;
        }
        // Stored before the next step, which puts it into its own call.
        m_session = session;
        if (m_bindWanted)
            bindShortcuts();
        else
            listShortcuts();
    });
}

void PortalGlobalShortcuts::listShortcuts()
{
    request(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(m_session))}, {}, m_timeouts.answer,
            [this](uint code, const QVariantMap& results) {
                const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
                // An answer without a trigger is treated like a failed one. It is not applied, so
                // that when a bind is wanted the state stays connecting instead of passing through
                // unbound. m_bindWanted is read only now, so a bind() made while the list was
                // under way counts.
                if (code == 0 && !triggerIn(shortcuts).isEmpty()) {
                    applyShortcuts(shortcuts);
                    return;
                }
                if (m_bindWanted)
                    bindShortcuts();
                else
                    setState(State::unbound);
            });
}

void PortalGlobalShortcuts::bindShortcuts()
{
    setState(State::connecting);
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(ourShortcuts()), QString()}, {},
            m_timeouts.userChoice, [this](uint code, const QVariantMap& results) {
                // The session stays open after a refusal, so a later bind() can ask again without
                // a new CreateSession.
                if (code != 0) {
                    Log::hotkey().info("the desktop did not bind the push-to-talk shortcut (%{public}s)",
                                       describeResponse(code));
                    setState(State::unbound);
                    return;
                }
                applyShortcuts(results.value(QStringLiteral("shortcuts")));
            });
}

// Two things come back for each call: the reply, which tells whether the portal took the request
// and on which path, and later the Response with the outcome, which m_requests hands to `answer`.
// The request is opened before the call is sent, because its token must travel in the options.
void PortalGlobalShortcuts::request(const QString& method, QVariantList arguments, QVariantMap options,
                                    std::chrono::milliseconds timeout, Answer answer)
{
    const PortalRequests::Opened opened = m_requests.open(
        [method, answer = std::move(answer)](const PortalRequests::Answer& got) {
            if (got.timedOut)
                Log::hotkey().error("the shortcuts portal did not answer %{public}s in time", method);
            answer(got.code, got.results);
        },
        timeout);
    options.insert(QStringLiteral("handle_token"), opened.token);
    // The options come last in each method, and only once the token is in, since append() copies
    // the map. CreateSession thus sends (options), ListShortcuts (session, options) and
    // BindShortcuts (session, shortcuts, window, options).
    arguments.append(options);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPortalPath, kShortcutsInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    const PortalRequests::Id id = opened.id;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id, method](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // The request may have ended before its reply came, answered, timed out or dropped by
        // lose(); a late reply must not touch it.
        if (!m_requests.isOpen(id))
            return;
        const QDBusMessage reply = finished->reply();
        // A reply without arguments names no Request to wait for, so it counts as a refusal.
        // Settling now spares the wait for the timeout, three minutes by default for
        // BindShortcuts.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            Log::hotkey().error("the shortcuts portal refused %{public}s: %{public}s", method, reply.errorMessage());
            m_requests.settle(id, {});
            return;
        }
        // The portal may answer on another path than the one we built; follow it.
        m_requests.follow(id, PortalRequests::returnedPath(reply));
    });
}

QString PortalGlobalShortcuts::triggerIn(const QVariant& shortcuts)
{
    // An answer without a list casts to an empty one, so a missing list, a list without our id and
    // an entry without a description all give an empty trigger.
    const auto list = qdbus_cast<QList<PortalShortcut>>(shortcuts);
    for (const PortalShortcut& shortcut : list) {
        if (shortcut.id == QLatin1String(kShortcutId))
            return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
    }
    return {};
}

void PortalGlobalShortcuts::applyShortcuts(const QVariant& shortcuts)
{
    const QString trigger = triggerIn(shortcuts);
    // The trigger goes first, so that whoever hears stateChanged() for bound already reads the new
    // description.
    setTrigger(trigger);
    setState(trigger.isEmpty() ? State::unbound : State::bound);
}

// The portal emits the shortcut signals of every session on the same path, so both the session and
// the id have to match. The size is checked before at(), which requires a valid index.
bool PortalGlobalShortcuts::isOurs(const QDBusMessage& message) const
{
    const QVariantList arguments = message.arguments();
    return !m_session.isEmpty() && arguments.size() >= 2 && Portal::sessionHandleOf(arguments.at(0)) == m_session
        && arguments.at(1).toString() == QLatin1String(kShortcutId);
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message)
{
    // The desktop repeats Activated while the trigger is held: one hold.
    if (!isOurs(message) || m_held)
        return;
    // Set before the signal, so that a listener asking isHeld() gets true; endHold() clears it
    // before released() likewise.
    m_held = true;
    emit pressed();
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message)
{
    if (isOurs(message))
        endHold();
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // isOurs() does not fit here: the second argument is the whole list, not one shortcut's id.
    if (m_session.isEmpty() || arguments.size() < 2 || Portal::sessionHandleOf(arguments.at(0)) != m_session)
        return;
    applyShortcuts(arguments.at(1));
}

void PortalGlobalShortcuts::onSessionClosed(const QDBusMessage& message)
{
    // The signal names its session by its path. Sessions of other portal users on this connection
    // are heard too, and their end must not close ours.
    if (m_session.isEmpty() || message.path() != m_session)
        return;
    lose("the desktop closed the push-to-talk shortcut's session");
}

void PortalGlobalShortcuts::lose(const char* why)
{
    // Read before the clearing below. A request in flight counts as well, so a portal that leaves
    // during CreateSession is reported; one that leaves after refusing it, with the state already
    // closed, is not reported twice.
    const bool hadSession = !m_session.isEmpty() || !m_requests.idle();
    m_session.clear();
    m_requests.dropAll();
    // A listener hears released() before the state turns closed, so no hold outlasts its session.
    endHold();
    if (!hadSession && m_state == State::closed)
        return;
    Log::hotkey().info("%{public}s; the key is off until it opens again", why);
    setTrigger(QString());
    setState(State::closed);
}

void PortalGlobalShortcuts::endHold()
{
    // Keeps presses and releases paired: a Deactivated without a hold, or a loss after the key
    // came up, emits nothing.
    if (!m_held)
        return;
    m_held = false;
    emit released();
}

void PortalGlobalShortcuts::setState(State state)
{
    // A repeated value is not announced, and the new one is stored before the signal so that
    // listeners read it; setTrigger() keeps the same rule.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void PortalGlobalShortcuts::setTrigger(const QString& trigger)
{
    if (trigger == m_trigger)
        return;
    m_trigger = trigger;
    emit triggerDescriptionChanged();
}

std::unique_ptr<GlobalShortcuts> makeSessionGlobalShortcuts(const QDBusConnection& bus)
{
    // The order matters: isOffered() blocks, by default for up to 2.5 seconds, so it is asked on
    // Wayland only.
    if (currentSessionKind() == SessionKind::wayland && PortalGlobalShortcuts::isOffered(bus))
        return std::make_unique<PortalGlobalShortcuts>(bus);
    return std::make_unique<NullGlobalShortcuts>();
}

} // namespace zelk
