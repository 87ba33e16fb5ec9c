#pragma once

#include "GlobalShortcuts.h"

#include "Platform/Portal/PortalRequests.h"

#include <QDBusConnection>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>

class QDBusMessage;
class QDBusServiceWatcher;

namespace zelk {

// How long the shortcut waits for the portal's answers; then it takes them as refusals.
struct PortalTimeouts {
    // A Response that needs nothing from the user (opening the session, listing).
    std::chrono::milliseconds answer = std::chrono::seconds(15);
    // A Response that may wait for the user's choice in the desktop's dialog.
    std::chrono::milliseconds userChoice = std::chrono::minutes(3);
};

// The shortcut through the desktop's GlobalShortcuts portal (org.freedesktop.portal.Desktop).
//
// It opens its session at once, under a fixed session token so that the desktop finds the
// user's earlier binding, and lists the shortcut; bind() asks the desktop for a trigger. The
// shortcut goes with CreateSession as well as BindShortcuts (KDE Plasma 5.27 binds nothing
// otherwise). Every answer comes as a Request's Response signal: one subscription, made before
// the first call and for every Request path, catches it whether it comes on the path built
// from our bus name and token or on another path the call returned. A session handle typed
// as a string is taken as well as an object path.
//
// A repeated Activated during a hold (the desktop repeats a held trigger) is the same hold.
// When the desktop closes the session or the portal leaves the bus, a hold ends with
// released(), the state turns closed (logged), and the session opens again once the portal is
// back on the bus, or at bind(). No call blocks: every wait for the portal is asynchronous and
// ends after a bounded time. Main thread only.
class PortalGlobalShortcuts final : public GlobalShortcuts {
    Q_OBJECT
public:
    using Timeouts = PortalTimeouts;

    explicit PortalGlobalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(), Timeouts timeouts = {},
                                   QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    State state() const override { return m_state; }
    QString triggerDescription() const override { return m_trigger; }
    // When the portal offers ConfigureShortcuts (version 2) and the session is open.
    bool canConfigure() const override;
    void configure() override;
    void bind() override;
    bool isHeld() const override { return m_held; }

    // Whether the portal on `bus` offers global shortcuts (answers its version within
    // `timeout`). Blocks for at most `timeout`: for choosing the layer once at start-up.
    static bool isOffered(const QDBusConnection& bus,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(2500));

    // The token of the one session, kept across runs so that the user's binding survives.
    static constexpr char kSessionToken[] = "zelk_push_to_talk";

private slots:
    void onSessionClosed(const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    using Answer = std::function<void(uint code, const QVariantMap& results)>;

    // Listens to the portal's signals (or stops).
    void subscribe(bool on);
    void open();
    void listShortcuts();
    void bindShortcuts();
    void request(const QString& method, QVariantList arguments, QVariantMap options,
                 std::chrono::milliseconds timeout, Answer answer);
    // The trigger the list gives our shortcut; empty when it has none.
    static QString triggerIn(const QVariant& shortcuts);
    void applyShortcuts(const QVariant& shortcuts);
    void lose(const char* why);
    void endHold();
    void setState(State state);
    void setTrigger(const QString& trigger);
    bool isOurs(const QDBusMessage& message) const;

    QDBusConnection m_bus;
    Timeouts m_timeouts;
    QDBusServiceWatcher* m_watcher = nullptr;
    State m_state = State::connecting;
    QString m_trigger;
    QString m_session;
    uint m_version = 0;
    bool m_held = false;
    // bind() was asked: a session opened later asks for the trigger too.
    bool m_bindWanted = false;
    // Made before the first call, so that it hears every answer.
    PortalRequests m_requests;
};

// The session's global shortcuts: the portal's on a Wayland session whose portal offers them,
// otherwise none (NullGlobalShortcuts).
std::unique_ptr<GlobalShortcuts> makeSessionGlobalShortcuts(const QDBusConnection& bus);

} // namespace zelk
