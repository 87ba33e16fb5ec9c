// The push-to-talk shortcut through the desktop's GlobalShortcuts portal, against the tests'
// own portal on a private session bus, and the key tap that stands on it.

#include "Platform/EventTap/PortalEventTap.h"
#include "Platform/EventTap/X11EventTap.h"
#include "Platform/GlobalShortcuts/NullGlobalShortcuts.h"
#include "Platform/GlobalShortcuts/PortalGlobalShortcuts.h"

#include "FakeGlobalShortcuts.h"
#include "FakePortal/FakePortal.h"
#include "LogCapture.h"
#include "QtWait.h"
#include "ScopedEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <gtest/gtest.h>

#include <optional>

namespace zelk {
namespace {

using test::FakePortal;
using test::ScopedEnvironment;
using State = GlobalShortcuts::State;

// Calls are recorded as "Interface.Method". The same string picks the call whose response a test
// changes, so both uses have to match this spelling.
const QString kBind = QStringLiteral("GlobalShortcuts.BindShortcuts");

// Holds one portal and one client of it, with counters fed by the client's signals. Tests that run
// several cases in one body restart both through start(), which leaves the counters alone, so such
// tests zero them or compare with an earlier value.
class PortalShortcutsTest : public ::testing::Test {
protected:
    // Starts the portal, then the shortcuts on the session bus (which the portal provides).
    void start(const FakePortal::Options& options = {})
    {
        // The portal has to come first, because it provides the bus that the shortcuts connect to.
        // emplace() destroys an earlier portal before it builds the new one.
        portal.emplace(options);
        ASSERT_TRUE(portal->error().isEmpty()) << portal->error().toStdString();
        shortcuts.emplace(QDBusConnection::sessionBus());
        QObject::connect(&*shortcuts, &GlobalShortcuts::pressed, [this] { ++presses; });
        QObject::connect(&*shortcuts, &GlobalShortcuts::released, [this] { ++releases; });
    }

    // State changes arrive as bus messages, so the event loop has to run while waiting; the result
    // is false if the state was not reached.
    bool reaches(State state) { return test::spinUntil([&] { return shortcuts->state() == state; }); }

    // Binds the shortcut and waits until the desktop did.
    void bindNow()
    {
        shortcuts->bind();
        ASSERT_TRUE(reaches(State::bound)) << "state " << int(shortcuts->state());
    }

    // A hold as the desktop reports it: Activated, `repeats` more while held, Deactivated.
    void hold(uint repeats)
    {
        // Measured against the count before the hold, so it works whatever the counters held. The
        // release is sent last, so waiting for it covers the press and its repeats too.
        const int releasesBefore = releases;
        portal->press(repeats);
        portal->release();
        ASSERT_TRUE(test::spinUntil([&] { return releases > releasesBefore; }));
    }

    // Returns once the portal has handled every call the shortcuts made before: it serves one
    // connection's calls in order.
    void roundTrip()
    {
        // A blocking call on the same shared connection the shortcuts were given, so its reply
        // comes after their earlier calls were handled. It reads a property of another interface
        // and leaves the shortcut's session untouched. Tests need this before they can claim that
        // a call was not made.
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("version")});
        ASSERT_EQ(QDBusConnection::sessionBus().call(get).type(), QDBusMessage::ReplyMessage);
    }

    test::LogCapture log;
    // Members are destroyed in reverse order, so the shortcuts go while their portal still exists,
    // and the log outlives both.
    std::optional<FakePortal> portal;
    std::optional<PortalGlobalShortcuts> shortcuts;
    int presses = 0;
    int releases = 0;
};

TEST_F(PortalShortcutsTest, theSessionOpensWithTheShortcutWithoutAskingTheUser)
{
    // Set before start() because the text is sent along with CreateSession. It is static and would
    // carry over into other tests, hence the reset at the end.
    GlobalShortcuts::setDescription(QStringLiteral("Диктовка"));
    start();
    ASSERT_TRUE(reaches(State::unbound));
    // The exact list matters: BindShortcuts is the call that brings in the user, and it must not
    // appear before bind() is called.
    EXPECT_EQ(portal->callNames(),
              QStringList({QStringLiteral("GlobalShortcuts.CreateSession"), QStringLiteral("GlobalShortcuts.ListShortcuts")}));
    const FakePortal::Call create = portal->calls().constFirst();
    EXPECT_EQ(create.options.value(QStringLiteral("session_handle_token")).toString(),
              QString::fromLatin1(PortalGlobalShortcuts::kSessionToken));
    const auto entries = FakePortal::entries(create.options.value(QStringLiteral("shortcuts")));
    ASSERT_EQ(entries.size(), 1);
    const auto& [id, properties] = entries.constFirst();
    EXPECT_EQ(id, QStringLiteral("push-to-talk"));
    // This is only a wish, in the portal's own spelling. The trigger the desktop really assigned
    // is reported separately and stays empty until the shortcut is bound.
    EXPECT_EQ(properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+D"));
    EXPECT_EQ(properties.value(QStringLiteral("description")).toString(), QStringLiteral("Диктовка"));
    EXPECT_TRUE(shortcuts->triggerDescription().isEmpty());
    GlobalShortcuts::setDescription(QString());
}

TEST_F(PortalShortcutsTest, aHoldIsOnePressAndOneReleaseOnEveryPortalKind)
{
    struct Case {
        const char* name;
        FakePortal::Options options;
    };
    FakePortal::Options stringHandle;
    stringHandle.stringSessionHandle = true;
    FakePortal::Options suffixedPath;
    suffixedPath.requestPathSuffix = QStringLiteral("_2");
    FakePortal::Options createNamesShortcuts;
    createNamesShortcuts.bindNeedsCreateShortcuts = true;
    // The first case takes the default options, the next three each change a single one, and the
    // last uses a ready-made set.
    const Case cases[] = {
        {"as documented", {}},
        {"session handle as a string", stringHandle},
        {"answers on the path the call returned", suffixedPath},
        {"binds only shortcuts named at CreateSession", createNamesShortcuts},
        {"KDE Plasma 5.27", FakePortal::Options::kdePlasma527()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old client goes before start() replaces its portal. Otherwise it would watch that
        // portal leave the bus, and could still add to the counters zeroed below.
        shortcuts.reset();
        presses = releases = 0;
        start(c.options);
        bindNow();
        EXPECT_EQ(shortcuts->triggerDescription(), QStringLiteral("Ctrl+Alt+D"));
        ASSERT_EQ(portal->boundShortcuts().size(), 1);
        EXPECT_EQ(portal->boundShortcuts().constFirst().id, QStringLiteral("push-to-talk"));

        // The desktop repeats Activated while the trigger is held.
        for (uint repeats : {0u, 4u}) {
            // Both holds of a case run on the same counters, so the second starts from 1 and must
            // end at 2.
            const int pressesBefore = presses;
            const int releasesBefore = releases;
            hold(repeats);
            EXPECT_EQ(presses, pressesBefore + 1) << repeats << " repeats";
            EXPECT_EQ(releases, releasesBefore + 1) << repeats << " repeats";
            EXPECT_FALSE(shortcuts->isHeld());
        }
    }
}

TEST_F(PortalShortcutsTest, aDeclinedBindingLeavesTheKeyUnboundUntilTheUserAgrees)
{
    for (uint refusal : {1u, 2u}) { // cancelled by the user, refused
        SCOPED_TRACE(refusal);
        shortcuts.reset();
        start();
        ASSERT_TRUE(reaches(State::unbound));
        // Applies to the next BindShortcuts answer only; the later bindNow() in the same session
        // is answered normally.
        portal->setNextResponse(kBind, refusal);
        shortcuts->bind();
        // The state was already unbound before the request, so checking it straight away could
        // pass without any refusal. Waiting until the portal has seen the call makes sure that the
        // check below comes after the request.
        ASSERT_TRUE(test::spinUntil([&] { return portal->callNames().contains(kBind); }));
        ASSERT_TRUE(reaches(State::unbound));
        EXPECT_TRUE(shortcuts->triggerDescription().isEmpty());
        // A refused shortcut stays in the portal's list without a trigger, so the empty trigger is
        // the sign of refusal, not an empty list.
        EXPECT_TRUE(portal->boundShortcuts().constFirst().properties.value(QStringLiteral("trigger_description"))
                        .toString()
                        .isEmpty());

        bindNow();
        EXPECT_EQ(shortcuts->triggerDescription(), QStringLiteral("Ctrl+Alt+D"));
    }
}

TEST_F(PortalShortcutsTest, aBindingAskedWhileTheSessionOpensFollowsIt)
{
    start();
    // Asked before the session is open: the session's opening asks the desktop for it.
    shortcuts->bind();
    ASSERT_TRUE(reaches(State::bound));
    // One of each: the early request is neither lost, nor sent twice, nor answered by opening a
    // second session.
    EXPECT_EQ(portal->callNames().count(QStringLiteral("GlobalShortcuts.CreateSession")), 1);
    EXPECT_EQ(portal->callNames().count(kBind), 1);
}

TEST_F(PortalShortcutsTest, theUsersTriggerIsTheOneReported)
{
    start();
    // Chosen before binding, so the report has to come from the portal's answer; echoing the
    // preferred trigger would give Ctrl+Alt+D.
    portal->setTrigger(QStringLiteral("Meta+F9"));
    bindNow();
    EXPECT_EQ(shortcuts->triggerDescription(), QStringLiteral("Meta+F9"));
}

TEST_F(PortalShortcutsTest, aLostShortcutEndsTheHoldAndComesBack)
{
    // How the shortcut goes away, and how it comes back.
    struct Case {
        // The two flags are independent: one says how the shortcut is lost, the other who brings
        // it back. `logged` is a part of the line expected for the loss.
        const char* name;
        bool vanish;      // the portal leaves the bus, else the desktop closes the session
        bool bindToReturn; // the user asks again, else the portal returns to the bus
        const char* logged;
    };
    const Case cases[] = {
        {"session closed, portal restarted", false, false, "closed the push-to-talk shortcut's session"},
        {"session closed, asked again", false, true, "closed the push-to-talk shortcut's session"},
        {"portal left the bus and came back", true, false, "the shortcuts portal left the bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shortcuts.reset();
        presses = releases = 0;
        start();
        bindNow();
        // Drops what opening and binding logged, so the count below concerns the loss alone.
        log.clear();

        // The portal is never told to release this press. The release counted below can only come
        // from the shortcuts ending the hold themselves, without which a listener would believe
        // the key is still down.
        portal->press(0);
        ASSERT_TRUE(test::spinUntil([&] { return presses == 1; }));
        EXPECT_TRUE(shortcuts->isHeld());
        if (c.vanish)
            portal->vanish();
        else
            portal->closeSessions(QStringLiteral("GlobalShortcuts"));
        ASSERT_TRUE(reaches(State::closed));
        EXPECT_EQ(releases, 1);
        EXPECT_FALSE(shortcuts->isHeld());
        EXPECT_TRUE(shortcuts->triggerDescription().isEmpty());
        // The filters are chained, so a line must have both the hotkey prefix and the reason, and
        // exactly one such line may appear.
        EXPECT_TRUE(log.lines().filter(QStringLiteral("hotkey info: ")).filter(QString::fromLatin1(c.logged)).size() == 1)
            << log.lines().join(u'\n').toStdString();

        if (c.bindToReturn) {
            shortcuts->bind();
        } else {
            // A closed session leaves the portal on the bus, so it has to leave first for its
            // return to be noticed. In the third case it has already gone.
            if (!c.vanish)
                portal->vanish();
            portal->comeBack();
        }
        // In the restart cases nobody calls bind() again: a shortcut that was bound before is
        // bound again when the portal returns.
        ASSERT_TRUE(reaches(State::bound));
        hold(2);
        // Two of each: the hold that was cut short and the complete one just made. The cut hold
        // must not get a second release after the return.
        EXPECT_EQ(presses, 2);
        EXPECT_EQ(releases, 2);
    }
}

TEST_F(PortalShortcutsTest, theDesktopsOwnDialogIsOfferedFromVersionTwo)
{
    for (uint version : {1u, 2u}) {
        SCOPED_TRACE(version);
        shortcuts.reset();
        FakePortal::Options options;
        options.shortcutsVersion = version;
        start(options);
        bindNow();
        // Version 1 meets this at once, as there is nothing to wait for. For version 2 the ability
        // may become known only after the binding, so it is waited for.
        ASSERT_TRUE(test::spinUntil([&] { return shortcuts->canConfigure() || version < 2; }));
        EXPECT_EQ(shortcuts->canConfigure(), version >= 2);

        // The user's choice changes while the shortcut is bound, and the client should learn of it
        // only through configure().
        portal->setTrigger(QStringLiteral("Ctrl+Alt+F12"));
        shortcuts->configure();
        // configure() on version 1 must not reach the portal, and that can be checked only once
        // any call it might have made has been handled.
        roundTrip();
        EXPECT_EQ(portal->callNames().contains(QStringLiteral("GlobalShortcuts.ConfigureShortcuts")), version >= 2);
        // Version 1 keeps the trigger it was bound with, though the portal now holds another one;
        // version 2 takes over the new one.
        const QString expected = version >= 2 ? QStringLiteral("Ctrl+Alt+F12") : QStringLiteral("Ctrl+Alt+D");
        EXPECT_TRUE(test::spinUntil([&] { return shortcuts->triggerDescription() == expected; }))
            << shortcuts->triggerDescription().toStdString();
        EXPECT_EQ(shortcuts->state(), State::bound);
    }
}

TEST_F(PortalShortcutsTest, aPortalThatNeverAnswersEndsTheWait)
{
    // start() is not used here, because the responses must be held and the short timeout set
    // before the shortcuts are built; they open their session on their own.
    portal.emplace();
    ASSERT_TRUE(portal->error().isEmpty()) << portal->error().toStdString();
    portal->holdResponses(true);
    PortalTimeouts timeouts;
    // Shortens only the wait for an answer, so the test needn't sit through the default one. The
    // other timeouts keep their values.
    timeouts.answer = std::chrono::milliseconds(50);
    shortcuts.emplace(QDBusConnection::sessionBus(), timeouts);
    // Without the time limit the state would stay at connecting; giving up counts as a closed
    // session.
    ASSERT_TRUE(reaches(State::closed));
    EXPECT_EQ(log.lines().filter(QStringLiteral("did not answer CreateSession")).size(), 1)
        << log.lines().join(u'\n').toStdString();
}

TEST_F(PortalShortcutsTest, theSessionsShortcutsAreThePortalsOnlyOnWaylandWithTheInterface)
{
    struct Case {
        const char* name;
        const char* waylandDisplay;
        bool interface;
        bool portalChosen;
    };
    // Both conditions are needed for the portal to be chosen, and each of the last two rows takes
    // one away.
    const Case cases[] = {
        {"Wayland, portal with shortcuts", "wayland-0", true, true},
        {"Wayland, portal without shortcuts", "wayland-0", false, false},
        {"X11", nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal::Options options;
        options.globalShortcuts = c.interface;
        portal.reset();
        portal.emplace(options);
        ASSERT_TRUE(portal->error().isEmpty());
        // These last until the end of the loop's body, so each case starts from the process's own
        // environment. Both variables are set so that the session the tests run in doesn't decide
        // the result.
        const ScopedEnvironment display("WAYLAND_DISPLAY", c.waylandDisplay);
        const ScopedEnvironment type("XDG_SESSION_TYPE", c.waylandDisplay ? "wayland" : "x11");
        // The offer depends on the interface alone and holds on X11 too; it is the choice below
        // that also looks at the session.
        EXPECT_EQ(PortalGlobalShortcuts::isOffered(QDBusConnection::sessionBus()), c.interface);
        const std::unique_ptr<GlobalShortcuts> made = makeSessionGlobalShortcuts(QDBusConnection::sessionBus());
        EXPECT_EQ(dynamic_cast<PortalGlobalShortcuts*>(made.get()) != nullptr, c.portalChosen);
        // There is still an object when the portal isn't chosen, one that reports itself
        // unavailable, so callers get no null pointer.
        if (!c.portalChosen) {
            EXPECT_EQ(made->state(), State::unavailable);
        }
    }
}

TEST_F(PortalShortcutsTest, aWaylandPortalWithoutShortcutsLeavesTheKeyToTheX11Tap)
{
    FakePortal::Options options;
    options.globalShortcuts = false;
    portal.emplace(options);
    ASSERT_TRUE(portal->error().isEmpty());
    const ScopedEnvironment display("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(GlobalShortcuts::shared().state(), State::unavailable);
    // A Wayland display alone doesn't put the shortcuts in use. With no interface behind them the
    // factory below has to fall back to the X11 tap.
    EXPECT_FALSE(GlobalShortcuts::inUse());
    const std::unique_ptr<EventTap> tap = EventTap::make();
    EXPECT_NE(dynamic_cast<X11EventTap*>(tap.get()), nullptr);
}

// --- The key tap over the shortcuts --------------------------------------------------------

struct Delivered {
    std::vector<TapEvent> events;
    // The tap takes a plain function and an untyped pointer, so the function is static and finds
    // its object through `self`, which must be a Delivered that outlives its use by the tap.
    static bool record(const TapEvent& event, void* self)
    {
        static_cast<Delivered*>(self)->events.push_back(event);
        return false;
    }
};

class PortalEventTapTest : public ::testing::Test {
protected:
    // This body runs after the members are built, so the tap already exists when the state becomes
    // bound.
    PortalEventTapTest() { shortcuts.setState(State::bound); }

    test::FakeGlobalShortcuts shortcuts;
    // Built on a reference to the shortcuts, so it has to be declared after them; it is also
    // destroyed before them.
    PortalEventTap tap{shortcuts};
    Delivered delivered;
};

TEST_F(PortalEventTapTest, aHoldOfTheShortcutIsTheKeysPressAndRelease)
{
    struct Case {
        const char* key;
        qint64 keyCode;
        quint64 heldFlags;
    };
    // The flags combine by bits: right Alt gives 0x80040, right Super 0x100010. The tap must
    // report the key it was created for, although the shortcut itself says nothing of a key.
    const Case cases[] = {
        {"right Alt", 61, 0x40 | 0x80000},
        {"Fn", 63, 0x800000},
        {"right Super", 54, 0x10 | 0x100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The cases share one recorder and one tap, which is created anew for each key. Without
        // clearing, the second case would see four events.
        delivered.events.clear();
        ASSERT_TRUE(tap.create(c.keyCode, true, &Delivered::record, &delivered));
        tap.setEnabled(true);
        shortcuts.press();
        shortcuts.release();
        ASSERT_EQ(delivered.events.size(), 2u);
        EXPECT_EQ(delivered.events[0].type, TapEventType::flagsChanged);
        EXPECT_EQ(delivered.events[0].keyCode, c.keyCode);
        EXPECT_EQ(delivered.events[0].flags, c.heldFlags);
        // Press and release have the same type and key code, so the flags alone tell them apart:
        // the key's bits while held, 0 afterwards.
        EXPECT_EQ(delivered.events[1].type, TapEventType::flagsChanged);
        EXPECT_EQ(delivered.events[1].keyCode, c.keyCode);
        EXPECT_EQ(delivered.events[1].flags, 0u);
    }
}

TEST_F(PortalEventTapTest, aSwitchedOffTapDeliversNothing)
{
    ASSERT_TRUE(tap.create(61, true, &Delivered::record, &delivered));
    shortcuts.press(); // not yet switched on
    shortcuts.release();
    tap.setEnabled(true);
    shortcuts.press();
    // Switched off in the middle of a hold, so the release that follows is dropped as well and the
    // listener gets no closing event from the tap.
    tap.setEnabled(false);
    shortcuts.release();
    // Of two presses and two releases only the second press falls in the time the tap was on; its
    // non-zero flags show that it is a press.
    ASSERT_EQ(delivered.events.size(), 1u);
    EXPECT_NE(delivered.events[0].flags, 0u);
}

TEST_F(PortalEventTapTest, theTapCanBeMadeWhileTheShortcutIsBoundOrBeingAskedFor)
{
    struct Case {
        State state;
        EventTap::Refusal refusal;
    };
    // A request still being answered counts as usable, so a tap can be made before the desktop has
    // replied. An unbound shortcut is told apart from a missing session by its own refusal.
    const Case cases[] = {
        {State::bound, EventTap::Refusal::none},
        {State::connecting, EventTap::Refusal::none},
        {State::unbound, EventTap::Refusal::keyTaken},
        {State::closed, EventTap::Refusal::noSession},
        {State::unavailable, EventTap::Refusal::noSession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        shortcuts.setState(c.state);
        // A new tap for each state, so a successful create() in one case can't affect the next.
        // The three calls must agree: create() and canCreate() succeed exactly when there is no
        // refusal.
        PortalEventTap probe(shortcuts);
        EXPECT_EQ(probe.refusal(61, true), c.refusal);
        EXPECT_EQ(probe.canCreate(61, true), c.refusal == EventTap::Refusal::none);
        EXPECT_EQ(probe.create(61, true, &Delivered::record, &delivered), c.refusal == EventTap::Refusal::none);
    }
    // The loop ends with the state unavailable, which is a refusal by itself. Bound again, the key
    // code 12 is the only reason left.
    shortcuts.setState(State::bound);
    EXPECT_EQ(tap.refusal(12, true), EventTap::Refusal::noSuchKey);
}

TEST_F(PortalEventTapTest, onWaylandTheTapFollowsTheShortcutsAvailability)
{
    const ScopedEnvironment display("WAYLAND_DISPLAY", "wayland-0");
    // Hands the process a plain pointer to the fixture's object. It has to be withdrawn at the end
    // of the test, before the fixture is destroyed, or later users would be left with a dangling
    // pointer.
    GlobalShortcuts::setShared(&shortcuts);
    for (State state : {State::bound, State::unbound, State::unavailable}) {
        SCOPED_TRACE(int(state));
        shortcuts.setState(state);
        const std::unique_ptr<EventTap> made = EventTap::make();
        // Unbound still gives the portal tap, even though that tap would refuse to be created for
        // now: the user can bind the shortcut later. Only the lack of any shortcuts service leads
        // to X11.
        if (state == State::unavailable) {
            EXPECT_NE(dynamic_cast<X11EventTap*>(made.get()), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<PortalEventTap*>(made.get()), nullptr);
        }
    }
    GlobalShortcuts::setShared(nullptr);
}

} // namespace
} // namespace zelk
