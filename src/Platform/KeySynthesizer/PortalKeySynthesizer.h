#pragma once

#include "KeySynthesizer.h"

#include "Platform/Portal/PortalRequests.h"
#include "Runtime/Clock.h"
#include "Runtime/Promise.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class QDBusServiceWatcher;

namespace zelk {

class Accessibility;

// The paste key on a Wayland session, where no program may type into another's window but
// through the compositor: a keyboard-only session of the desktop portal's RemoteDesktop
// interface, opened on the first paste (the desktop may ask the user's consent then) and kept
// for the next ones, opened again after the desktop closed it or the portal left the bus. The
// keys go as keysyms: Control+V, in a terminal (told by the focused accessible's role)
// Control+Shift+V. The compositor names no windows to us, so any target is taken for the
// focused window, and the keys go wherever the focus is.
class PortalKeySynthesizer final : public QObject, public KeySynthesizer {
    Q_OBJECT

public:
    explicit PortalKeySynthesizer(QDBusConnection sessionBus, Accessibility& accessibility, Clock* clock = nullptr);
    ~PortalKeySynthesizer() override;

    // Opens the session when there is none: false when the portal lacks the interface, the
    // user refused or cancelled the consent, or nothing answered in time.
    Task<bool> canPaste() override;
    Task<bool> postPasteShortcut(Target target) override;
    // No terminal pastes the primary selection by its paste key on Wayland.
    Task<bool> focusPastesPrimarySelection() override;

private Q_SLOTS:
    void onSessionClosed(const QDBusMessage& message);

private:
    Clock& clock() const;
    // The open session's handle; opens one (once, for every caller meanwhile) when none is.
    Task<bool> session();
    Task<bool> openSession();
    // Calls a method of the portal's RemoteDesktop interface that answers through a Request,
    // waiting `wait` at most for the answer; the results when the answer is a success.
    Task<std::optional<QVariantMap>> ask(QString method, QVariantList arguments, QVariantMap options, Duration wait);
    // Sends the call now; its reply (or the error) once it came.
    Promise<QDBusMessage> send(const QDBusMessage& message);
    void closeSession(const QString& handle);
    void forgetSession(const char* why);
    void onPortalOwnerChanged(const QString& oldOwner);

    QDBusConnection m_bus;
    Accessibility& m_accessibility;
    Clock* m_clock;
    QDBusServiceWatcher* m_portalWatcher = nullptr; // child
    QString m_session;
    // Set while a session is being opened: the callers meanwhile wait for that one.
    std::optional<Promise<bool>> m_opening;
    // Made before the first call, so that it hears every answer.
    PortalRequests m_requests;
    quint64 m_nextToken = 0;
};

} // namespace zelk
