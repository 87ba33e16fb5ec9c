// The workspace over a private D-Bus bus that stands for both the system and the session bus,
// where the test plays logind and the screen saver.

#include "Platform/Workspace/LinuxWorkspace.h"

#include "LogCapture.h"
#include "QtWait.h"
#include "TextPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// The fakes below are published under these names and paths, and the tests send their signals from
// the same ones.
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
// The last path element is the session id with its digit escaped as an underscore and the
// character's hex code, so id 1 becomes _31.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

const QString kUserPath = QStringLiteral("/org/freedesktop/login1/user/_1000");

// logind's manager as far as the workspace asks it: every process is in session "1", unless
// the test puts it outside any session; sessions by id; every user is user 1000.
class FakeLoginManager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // False makes GetSessionByPID answer with an error, which makes the workspace look for its
    // session in another way.
    bool processHasSession = true;
    // Empty unless a test fills it, so GetSession then refuses whatever id it is asked for.
    QHash<QString, QString> sessions; // path by id

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint)
    {
        // sendErrorReply already sends the answer and marks the call as replied, so the path
        // returned below does not reach the caller. That is why the function can run on to its
        // return.
        if (!processHasSession)
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("no session"));
        return QDBusObjectPath(kSessionPath);
    }
    QDBusObjectPath GetSession(const QString& id)
    {
        // An id the test did not insert is answered with an error, as for a stale XDG_SESSION_ID.
        // The root path is only there because the slot must return a valid object path.
        if (!sessions.contains(id)) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("no such session"));
            return QDBusObjectPath(QStringLiteral("/"));
        }
        return QDBusObjectPath(sessions.value(id));
    }
    // Ignores the user id. An object answers at this path only in the test that registers a
    // FakeLoginUser there.
    QDBusObjectPath GetUser(uint) { return QDBusObjectPath(kUserPath); }
};

// A logind user's Display property: the session's id and its object path.
struct DisplaySession {
    QString id;
    QDBusObjectPath path;
};

// Writes the pair as one D-Bus structure of a string and an object path, signature (so). The
// fields must go out in the same order as the reading operator takes them in.
QDBusArgument& operator<<(QDBusArgument& argument, const DisplaySession& session)
{
    argument.beginStructure();
    argument << session.id << session.path;
    argument.endStructure();
    return argument;
}

// The reading half. qDBusRegisterMetaType needs both operators, even though the fake user only
// ever sends the value.
const QDBusArgument& operator>>(const QDBusArgument& argument, DisplaySession& session)
{
    argument.beginStructure();
    argument >> session.id >> session.path;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace zelk

// The macro specialises a Qt template and so has to stand at global scope, with the type's full
// name. This is why the namespaces are closed above and opened again below.
Q_DECLARE_METATYPE(zelk::DisplaySession)

namespace zelk {
namespace {

// logind's user object with the one property the workspace reads from it. It has no slots, so it
// must be registered with ExportAllProperties to be visible on the bus, and DisplaySession must be
// registered with Qt's D-Bus types before the property can be sent.
class FakeLoginUser final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.User")
    Q_PROPERTY(zelk::DisplaySession Display READ display)

public:
    // The session c2 differs from both the process's own session and c7, so a test can tell from
    // the watched path which lookup found it.
    DisplaySession displaySession{QStringLiteral("c2"), QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c2"))};
    DisplaySession display() const { return displaySession; }
};

// A file manager that records what it was asked to show.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry for each call, holding all the URIs of that call, so a repeated request would show
    // as a second entry.
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// A bus daemon of the test's own.
class PrivateBus {
public:
    // Starts the daemon and reads the address it chose. If the daemon can't be started or exits
    // without printing one, the address stays empty, and the fixture's SetUp reports that.
    PrivateBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        // With nofork the daemon stays the child process that the destructor stops. Descriptor 1
        // is its standard output, where the address is read from, and the socket is created inside
        // the temporary directory.
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=unix:dir=") + m_dir.path()});
        m_daemon.start();
        if (!m_daemon.waitForStarted(10000))
            return;
        // Also ends when the daemon exits, so one that fails at once does not cost the whole ten
        // seconds.
        test::spinUntil([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; }, 10s);
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process. Without dropping them here, the next
        // test asking for "helper" or "workspace" would be handed the connection to this finished
        // bus instead of one to its own.
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        // A daemon that ignores the polite request for ten seconds is killed, and waited for again
        // so that no process is left behind.
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(10000);
        }
    }

    const QString& address() const { return m_address; }

    // Opens a connection with its own unique name on the bus, so each name given here acts as a
    // separate program. Asking again for a name in use returns the existing connection, which is
    // how a test can make several workspaces in turn.
    QDBusConnection connect(const QString& name)
    {
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    // Declared before the process so that it is destroyed after it: the directory holds the socket
    // the daemon listens on.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// Gives each test a fresh bus with two parties on it: the helper, which plays the system's
// services, and the workspace under test, which posts into a list. A test calls ownServices before
// or after makeWorkspace, or not at all, depending on which services should exist when the
// workspace starts.
class LinuxWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so the tests can rely on a
        // connected helper.
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        helper = bus.connect(QStringLiteral("helper"));
        ASSERT_TRUE(helper.isConnected());
    }

    // Plays logind and the screen saver on the bus.
    void ownServices()
    {
        // The object is registered before the name is taken, so whoever asks as soon as the name
        // appears finds it there. The screen saver gets a name but no object, since the tests only
        // need it to send signals.
        ASSERT_TRUE(helper.registerObject(kLoginPath, &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(helper.registerService(kLogin));
        ASSERT_TRUE(helper.registerService(kScreenSaver));
    }

    // A workspace over the bus, counting what it posts.
    void makeWorkspace()
    {
        const QDBusConnection connection = bus.connect(QStringLiteral("workspace"));
        // The one connection stands for both the system and the session bus. When a test calls
        // this again, the earlier workspace is destroyed once the new one has been constructed.
        workspace = std::make_unique<LinuxWorkspace>(connection, connection);
        workspace->addObserver(WorkspaceNotification::screensDidSleep, [this] { posted << QStringLiteral("sleep"); });
        workspace->addObserver(WorkspaceNotification::sessionDidResignActive,
                               [this] { posted << QStringLiteral("resign"); });
    }

    // Builds a signal without a destination, so it goes to everyone on the bus who subscribed to
    // it. The sender is whichever connection sends the message, which lets the same signal come
    // from the owner or from an imposter.
    static QDBusMessage signal(const QString& path, const QString& interface, const QString& name,
                               const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        return message;
    }
    static QDBusMessage sessionActive(bool active)
    {
        // The three arguments of PropertiesChanged are the interface whose properties changed, the
        // new values by name, and the names of properties that changed without their value being
        // given, here none.
        return signal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"),
                      {QStringLiteral("org.freedesktop.login1.Session"),
                       QVariantMap{{QStringLiteral("Active"), active}}, QStringList{}});
    }
    // Declared first and so destroyed last, after the connection and the workspace that use it.
    PrivateBus bus;
    // An empty name gives an unconnected placeholder, as the class has no default constructor.
    // SetUp replaces it once the bus is up.
    QDBusConnection helper{QString()};
    FakeLoginManager manager;
    std::unique_ptr<LinuxWorkspace> workspace;
    // What the workspace posted, in order. Tests clear it before they look for something new.
    QStringList posted;
};

TEST_F(LinuxWorkspaceTest, sleepLockAndSwitchingAwayArePostedOnlyWhenTheyHappen)
{
    ownServices();
    makeWorkspace();
    // The session's signals are watched once logind named the session.
    struct Case {
        const char* name;
        QDBusMessage message;
        QStringList expected; // besides the screen-saver signal that closes each case
    };
    // Several signals carry a flag that tells the start of a state from its end: PrepareForSleep
    // comes with true before sleeping and with false after waking. Only the start may post, so the
    // rows with the opposite flag expect nothing.
    const Case cases[] = {
        {"going to sleep", signal(kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                  QStringLiteral("PrepareForSleep"), {true}),
         {QStringLiteral("sleep")}},
        {"waking", signal(kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"),
                          QStringLiteral("PrepareForSleep"), {false}),
         {}},
        {"screen saver off", signal(kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), {false}), {}},
        {"session locked", signal(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"),
                                  QStringLiteral("Lock"), {}),
         {QStringLiteral("resign")}},
        {"session inactive", sessionActive(false), {QStringLiteral("resign")}},
        {"session active", sessionActive(true), {}},
    };
    // The session path is learned asynchronously: wait until a lock is seen.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            // Sent again every 100 ms, because a signal sent before the workspace subscribed to
            // the session is lost and one sending could be waited for in vain.
            helper.send(signal(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {}));
            return test::spinUntil([&] { return posted.contains(QStringLiteral("resign")); }, 100ms);
        },
        10s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        helper.send(c.message);
        // The bus keeps the order of one sender's messages, so the sleep posted for this signal
        // shows that the case's own signal was already handled. That lets a case expecting nothing
        // be checked without waiting out a fixed time.
        helper.send(signal(kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), {true}));
        // The count matters as well as the ending. For "going to sleep" the list must reach two
        // entries, sleep and sleep, as the first alone would already end with the closing word.
        // For "waking" it must hold the closing one only, and a surplus entry makes the wait time
        // out and print the list.
        ASSERT_TRUE(test::spinUntil([&] { return posted.endsWith(QStringLiteral("sleep")) && posted.size() == c.expected.size() + 1; }, 10s))
            << posted.join(u',').toStdString();
        // Compares only what came before the closing sleep.
        EXPECT_EQ(posted.mid(0, c.expected.size()), c.expected);
    }
}

TEST_F(LinuxWorkspaceTest, signalsFromAProgramThatDoesNotOwnTheNameAreIgnored)
{
    ownServices();
    makeWorkspace();
    // A connection of its own on the same bus that owns neither name. Its signals have the right
    // path, interface and member, so only the sender sets them apart.
    QDBusConnection imposter = bus.connect(QStringLiteral("imposter"));
    imposter.send(signal(kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                         {true}));
    imposter.send(signal(kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), {true}));
    // The owner's signal, sent after the imposter's, arrives after them.
    helper.send(signal(kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                       {true}));
    // Waits for the first post, then keeps the event loop running for another 200 ms so that any
    // further one would also be in the list.
    ASSERT_TRUE(test::spinUntil([&] { return !posted.isEmpty(); }, 10s));
    test::spinUntil([] { return false; }, 200ms);
    // Exactly one entry, the owner's. Had either of the imposter's signals been accepted, there
    // would be two or more.
    EXPECT_EQ(posted, QStringList{QStringLiteral("sleep")});
}

TEST_F(LinuxWorkspaceTest, aScreenSaverThatStartsLaterIsWatchedFromThen)
{
    // Made while nobody owns the screen saver's name, so the workspace has to notice the owner
    // that comes next.
    makeWorkspace();
    ASSERT_TRUE(helper.registerService(kScreenSaver));
    // The name's appearance reaches the workspace asynchronously: signal until one is seen.
    EXPECT_TRUE(test::spinUntil(
        [&] {
            // Repeated until it is noticed, as signals sent before the workspace knows the owner
            // post nothing.
            helper.send(signal(kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), {true}));
            return test::spinUntil([&] { return !posted.isEmpty(); }, 100ms);
        },
        10s));
    // Tests for presence instead of an exact list, since several of the repeated signals may have
    // been posted.
    EXPECT_TRUE(posted.contains(QStringLiteral("sleep")));

    // Another screen saver taking the name over is followed too.
    ASSERT_TRUE(helper.unregisterService(kScreenSaver));
    // A separate connection has a different unique name on the bus, so the workspace must replace
    // the owner it remembered and not merely wait for the old one to return.
    QDBusConnection successor = bus.connect(QStringLiteral("successor"));
    ASSERT_TRUE(successor.registerService(kScreenSaver));
    posted.clear();
    EXPECT_TRUE(test::spinUntil(
        [&] {
            successor.send(signal(kScreenSaverPath, kScreenSaver, QStringLiteral("ActiveChanged"), {true}));
            return test::spinUntil([&] { return !posted.isEmpty(); }, 100ms);
        },
        10s));
}

TEST_F(LinuxWorkspaceTest, withoutLogindNothingIsWatchedOrLogged)
{
    // Installed before the workspace is made, so that anything its constructor logs is caught too.
    test::LogCapture log;
    makeWorkspace();
    // logind appearing later is not picked up, and its signals post nothing.
    ownServices();
    helper.send(signal(kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                       {true}));
    // There is no event to wait for when nothing should happen, so a condition that is never met
    // keeps the event loop running for the full 300 ms.
    test::spinUntil([] { return false; }, 300ms);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());

    // No bus at all.
    LinuxWorkspace detached(QDBusConnection(QStringLiteral("nothing")), QDBusConnection(QStringLiteral("nothing")));
    // No connection was opened under that name, so both buses are unconnected. Observers can still
    // be added and get a nonzero token.
    EXPECT_NE(detached.addObserver(WorkspaceNotification::screensDidSleep, [] {}), 0u);
    EXPECT_TRUE(log.lines().isEmpty());
}

// A process outside any logind session (a systemd user unit) watches the session named by
// $XDG_SESSION_ID, else the user's display session, and logs which.
TEST_F(LinuxWorkspaceTest, theWatchedSessionIsFoundAlsoOutsideAnySession)
{
    // Teaches Qt to send the structure through the two operators above. It has to happen before
    // the workspace reads the Display property.
    qDBusRegisterMetaType<DisplaySession>();
    FakeLoginUser user;
    ASSERT_TRUE(helper.registerObject(kUserPath, &user, QDBusConnection::ExportAllProperties));
    // Only c7 is known to logind, so the row with c9 gets an error from GetSession and has to fall
    // through to the user's display session.
    manager.sessions.insert(QStringLiteral("c7"), QStringLiteral("/org/freedesktop/login1/session/c7"));
    ownServices();
    struct Case {
        const char* name;
        bool processHasSession;
        const char* sessionId; // null: unset
        QString watched;
        QString log;
    };
    // The rows go down the order of preference. In the first, c7 is set and known, yet the
    // process's own session wins. The second takes that session away, the third makes the id
    // unknown, and the last has no id at all.
    const Case cases[] = {
        {"the process's own", true, "c7", kSessionPath,
         QStringLiteral("app info: watching logind session ") + kSessionPath + QStringLiteral(" (the process's session)")},
        {"XDG_SESSION_ID", false, "c7", QStringLiteral("/org/freedesktop/login1/session/c7"),
         QStringLiteral("app info: watching logind session /org/freedesktop/login1/session/c7 (the session of XDG_SESSION_ID)")},
        {"unknown XDG_SESSION_ID", false, "c9", QStringLiteral("/org/freedesktop/login1/session/c2"),
         QStringLiteral("app info: watching logind session /org/freedesktop/login1/session/c2 (the user's display session)")},
        {"no XDG_SESSION_ID", false, nullptr, QStringLiteral("/org/freedesktop/login1/session/c2"),
         QStringLiteral("app info: watching logind session /org/freedesktop/login1/session/c2 (the user's display session)")},
    };
    const QByteArray savedId = qgetenv("XDG_SESSION_ID");
    // Asked separately, because qgetenv returns an empty value both for an unset variable and for
    // one set to nothing.
    const bool hadId = qEnvironmentVariableIsSet("XDG_SESSION_ID");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.processHasSession = c.processHasSession;
        if (c.sessionId)
            qputenv("XDG_SESSION_ID", c.sessionId);
        else
            qunsetenv("XDG_SESSION_ID");
        // New for each row and in place before the workspace is made, so it holds only the line
        // about this row's choice.
        test::LogCapture log;
        posted.clear();
        makeWorkspace();
        ASSERT_TRUE(test::spinUntil(
            [&] {
                // The lock is sent only from the expected session's path, so a resign shows that
                // this very session is watched.
                helper.send(signal(c.watched, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {}));
                return test::spinUntil([&] { return posted.contains(QStringLiteral("resign")); }, 100ms);
            },
            10s));
        EXPECT_EQ(log.lines(), QStringList{c.log});
    }
    if (hadId)
        qputenv("XDG_SESSION_ID", savedId);
    else
        qunsetenv("XDG_SESSION_ID");
}

TEST_F(LinuxWorkspaceTest, revealingAFileAsksTheFileManagerAndFallsBackToItsFolder)
{
    QStringList opened;
    bool folderOpens = true;
    // Stands in for the real opener and answers at once. It reads folderOpens at the time of each
    // call, so the test can switch between success and failure while using the same workspace.
    const auto openFolder = [&](const QString& folder, std::function<void(bool)> done) {
        opened << folder;
        done(folderOpens);
    };
    // Counts how often the caller is told that neither the file manager nor the folder could be
    // used.
    int cannotShow = 0;
    const auto tellCannotShow = [&cannotShow] { ++cannotShow; };
    // The space and the letters outside ASCII have to be percent-encoded in the URI given to the
    // file manager, while the folder opener gets the plain path.
    const QString path = QStringLiteral("/home/Анна Петрова/.local/share/ZELK/dictionary.txt");
    const QDBusConnection connection = bus.connect(QStringLiteral("workspace"));
    LinuxWorkspace files(connection, connection, {}, openFolder);

    // No file manager on the bus: the folder opens instead.
    files.activateFileViewerSelecting(path, tellCannotShow);
    // The bus has to report first that nobody answers, so the folder opens some time after the
    // call returned.
    ASSERT_TRUE(test::spinUntil([&] { return !opened.isEmpty(); }, 10s));
    EXPECT_EQ(opened, QStringList{QStringLiteral("/home/Анна Петрова/.local/share/ZELK")});
    EXPECT_EQ(cannotShow, 0);
    // Nor can the folder be opened: the caller hears of it.
    folderOpens = false;
    files.activateFileViewerSelecting(path, tellCannotShow);
    ASSERT_TRUE(test::spinUntil([&] { return opened.size() == 2; }, 10s));
    EXPECT_EQ(cannotShow, 1);
    folderOpens = true;
    // Emptied so that a fallback in spite of an answering file manager would show below.
    opened.clear();

    FakeFileManager fileManager;
    ASSERT_TRUE(helper.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(helper.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    files.activateFileViewerSelecting(path, tellCannotShow);
    ASSERT_TRUE(test::spinUntil([&] { return !fileManager.shown.isEmpty(); }, 10s));
    // One call with one URI. In it the space becomes %20, and each Cyrillic letter becomes its two
    // UTF-8 bytes, the first one %D0%90.
    EXPECT_EQ(fileManager.shown, (QList<QStringList>{{QStringLiteral("file:///home/%D0%90%D0%BD%D0%BD%D0%B0%20%D0%9F%D0%B5%D1%82%D1%80%D0%BE%D0%B2%D0%B0/.local/share/ZELK/dictionary.txt")}}));
    // Leaves time for a late fallback to the folder before checking that none came.
    test::spinUntil([] { return false; }, 100ms);
    EXPECT_TRUE(opened.isEmpty()) << "the folder opened although the file manager answered";
    EXPECT_EQ(cannotShow, 1);

    // Without a bus connection the folder opens at once.
    LinuxWorkspace detached(QDBusConnection(QStringLiteral("nothing")), QDBusConnection(QStringLiteral("nothing")), {},
                            openFolder);
    detached.activateFileViewerSelecting(path, tellCannotShow);
    // Checked without running the event loop, so the opener must have been called before
    // activateFileViewerSelecting returned.
    EXPECT_EQ(opened.size(), 1);
}

// The real opener, xdg-open, on a desktop nobody named: it finds a program for folders only
// where one is installed, and otherwise fails without a word on our standard error.
TEST(LinuxWorkspaceFolderTest, xdgOpenOpensAFolderOnlyWhereAProgramForFoldersIsInstalled)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The space in the name shows whether the path reaches the program as a single argument.
    const QString folder = home.filePath(QStringLiteral("ZELK data"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Only this test's program may be found; what the machine has installed is out of sight.
    const std::pair<const char*, QString> environment[] = {
        {"HOME", home.path()},
        {"XDG_DATA_HOME", home.filePath(QStringLiteral("data"))},
        {"XDG_CONFIG_HOME", home.filePath(QStringLiteral("config"))},
        {"XDG_DATA_DIRS", home.filePath(QStringLiteral("system"))},
        {"XDG_CONFIG_DIRS", home.filePath(QStringLiteral("system-config"))},
        {"DISPLAY", QStringLiteral(":4242")},
        {"PATH", home.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin")},
    };
    // Puts the process's environment back however the test ends.
    struct SavedEnvironment {
        // An empty optional marks a variable that was not set, which has to be removed again and
        // not set to an empty text.
        QHash<QByteArray, std::optional<QByteArray>> values;
        ~SavedEnvironment()
        {
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                if (it.value())
                    qputenv(it.key().constData(), *it.value());
                else
                    qunsetenv(it.key().constData());
            }
        }
    } savedEnvironment;
    auto& saved = savedEnvironment.values;
    for (const auto& [name, value] : environment) {
        // The old value is saved before it is overwritten. The test's own bin directory comes
        // first in PATH, while the system ones stay so that xdg-open and the shell tools it uses
        // are found.
        saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value.toUtf8());
    }
    // xdg-open recognises the desktop by such variables and would hand the folder to that
    // desktop's own opener. Without them it takes its generic way, which follows the MIME defaults
    // set up below.
    const QByteArray unset[] = {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER"};
    for (const QByteArray& name : unset) {
        saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv(name);
    }

    struct Row {
        const char* name;
        bool programInstalled;
    };
    // The order matters: the files installed for the second row stay in the home directory, so the
    // row without a program has to come first.
    for (const Row row : {Row{"no program for folders", false}, Row{"a file manager", true}}) {
        SCOPED_TRACE(row.name);
        if (row.programInstalled) {
            // A file manager in the user's applications, the default for folders.
            const QString bin = home.filePath(QStringLiteral("bin"));
            const QString applications = home.filePath(QStringLiteral("data/applications"));
            ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(applications));
            QFile program(bin + QStringLiteral("/files"));
            ASSERT_TRUE(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/shown\"\n");
            program.close();
            // Without the execute permission the shell would not find the script as a command.
            program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile entry(applications + QStringLiteral("/files.desktop"));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            // The command is looked up through PATH, and %f is replaced by the path of the folder.
            entry.write("[Desktop Entry]\nType=Application\nName=Files\nExec=files %f\nMimeType=inode/directory;\n");
            entry.close();
            QFile defaults(home.filePath(QStringLiteral("config/mimeapps.list")));
            ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("config"))));
            ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
            // Makes the entry the default for inode/directory, the MIME type of folders.
            defaults.write("[Default Applications]\ninode/directory=files.desktop\n");
            defaults.close();
        }
        test::LogCapture log;
        QObject owner;
        // Empty until the callback runs, which tells "not finished yet" from "could not open".
        std::optional<bool> outcome;
        LinuxWorkspace::openFolderWithXdgOpen(&owner, folder, [&outcome](bool opened) { outcome = opened; });
        ASSERT_TRUE(test::spinUntil([&] { return outcome.has_value(); }, 30s));
        EXPECT_EQ(*outcome, row.programInstalled);
        if (row.programInstalled) {
            QFile shown(home.filePath(QStringLiteral("shown")));
            ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
            // Equal only if the whole path, with its space, arrived as one argument.
            EXPECT_EQ(QString::fromUtf8(shown.readAll()), folder);
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
        } else {
            // What xdg-open said is kept for the log.
            ASSERT_EQ(log.lines().size(), 1);
            EXPECT_TRUE(log.lines().first().contains(QStringLiteral("no method available"))) << log.lines().first().toStdString();
        }
    }
}

TEST(LinuxWorkspaceCommandTest, theAccessibilitySettingsOfKnownDesktops)
{
    struct Case {
        const char* desktop;
        QStringList command;
    };
    // The desktop's name may be a list separated by colons: "ubuntu:GNOME" is matched by its
    // second entry and gives GNOME's command. An empty or unknown name gives an empty command.
    const Case cases[] = {
        {"GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")}},
        {"ubuntu:GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")}},
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")}},
        {"XFCE", {QStringLiteral("xfce4-accessibility-settings")}},
        {"", {}},
        {"Unknown", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(LinuxWorkspace::accessibilitySettingsCommand(QString::fromUtf8(c.desktop)), c.command);
    }
}

} // namespace
} // namespace zelk

#include "LinuxWorkspaceTests.moc"
