#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QDBusConnection;

namespace zelk::test {

// A desktop portal of the tests' own (fake-portal.py beside this file), with the
// GlobalShortcuts and RemoteDesktop interfaces and controls for the test: the user's key
// presses, their answers to consent dialogs, the desktop ending a session, the portal leaving
// the bus.
//
// The first portal of a test process starts a private session bus (no service on it can be
// activated, so no real portal ever answers) and points DBUS_SESSION_BUS_ADDRESS at it, so that
// QDBusConnection::sessionBus() is that bus: make the portal before anything in the process
// touches the session bus. The bus lasts as long as the process; each FakePortal object is a
// fresh portal, gone when the object is.
class FakePortal {
public:
    struct Options {
        bool globalShortcuts = true; // false: a portal without them (GNOME before 48)
        uint shortcutsVersion = 1;   // 2 adds ConfigureShortcuts
        bool stringSessionHandle = false;
        QString requestPathSuffix; // appended to the Request paths the calls return
        bool bindNeedsCreateShortcuts = false;

        // The portals of KDE Plasma 5.27 as measured: session handles typed as strings, a suffix
        // on the returned Request paths, and BindShortcuts binding nothing unless the
        // shortcuts came with CreateSession.
        static Options kdePlasma527();
    };

    FakePortal();
    explicit FakePortal(const Options& options);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Empty once the portal answers on the bus; otherwise why it could not start.
    const QString& error() const;
    // The private bus's address.
    static QString busAddress();

    // The user presses the bound shortcut (the desktop repeating Activated `repeats` times more)
    // and lets it go.
    void press(uint repeats = 0);
    void release();
    // The answer to the next call of `method` ("GlobalShortcuts.BindShortcuts",
    // "RemoteDesktop.Start"...): 0 granted, 1 cancelled by the user, 2 refused.
    void setNextResponse(const QString& method, uint response);
    // The trigger the user gives the shortcut when binding or configuring it; empty for none.
    // By default the trigger the application proposed ("CTRL+ALT+D" as "Ctrl+Alt+D").
    void setTrigger(const QString& description);
    void setShortcutsVersion(uint version);
    // While held, the portal's answers (Response) wait; releasing sends them in order.
    void holdResponses(bool hold);
    // The desktop ends every session of "GlobalShortcuts" or "RemoteDesktop".
    void closeSessions(const QString& interface);
    // The portal leaves the bus (its sessions die with it) and comes back.
    void vanish();
    void comeBack();

    struct KeyEvent {
        QString kind; // "keysym" or "keycode"
        int value = 0;
        uint state = 0;
        bool operator==(const KeyEvent&) const = default;
    };
    QList<KeyEvent> keyEvents() const;
    struct Call {
        QString method; // "GlobalShortcuts.CreateSession", "Session.Close"...
        QVariantMap options;
    };
    QList<Call> calls() const;
    QStringList callNames() const;
    struct Shortcut {
        QString id;
        QVariantMap properties; // description, preferred_trigger, trigger_description
    };
    QList<Shortcut> boundShortcuts() const;
    uint sessionCount(const QString& interface) const;

    // The entries of a portal's a(sa{sv}) list as QtDBus hands it over (say the shortcuts of
    // a recorded call's options): id and properties, in order.
    static QList<std::pair<QString, QVariantMap>> entries(const QVariant& list);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zelk::test
