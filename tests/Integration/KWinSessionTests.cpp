// The headless KDE Wayland session that the Wayland tests run in, as they rely on it: the
// desktop portal's global shortcut follows a chord held on the session's keyboard, a Ctrl+V
// typed there pastes what is on the Wayland clipboard into a native window, and KWin shows
// the windows in its screenshots.

#include "FocusWindowProcess.h"
#include "KWinScreenshot.h"
#include "KeyPresserProcess.h"
#include "QtWait.h"
#include "TestServices.h"
#include "WindowProcess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::KeyPresserProcess;

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// A shortcut and a trigger of this test's own: the desktop keeps a binding per shortcut id, and
// zelk's own ("push-to-talk" on Ctrl+Alt+D) is bound in the same session by the Wayland
// end-to-end test.
const QString kShortcutId = QStringLiteral("kwin-session-check");

// Linux input key codes.
constexpr int kLeftCtrl = 29;
constexpr int kLeftAlt = 56;
constexpr int kKeyK = 37;
constexpr int kKeyV = 47;

QByteArray keys(const char* verb, std::initializer_list<int> codes)
{
    QByteArray words = verb;
    for (int code : codes)
        words += ' ' + QByteArray::number(code);
    return words;
}

// Keeps every D-Bus signal it is connected to.
class SignalLog final : public QObject {
    Q_OBJECT

public:
    QList<QDBusMessage> messages;

public Q_SLOTS:
    void record(const QDBusMessage& message) { messages << message; }
};

// One shortcut for the portal: (id, {description, preferred_trigger}).
struct Shortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace zelk

Q_DECLARE_METATYPE(zelk::Shortcut)

namespace zelk {
namespace {

class KWinSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test acts as an application of the session: its bus and display are the session's.
        ASSERT_TRUE(test::applyWaylandSession()) << "the kwin fixture is not running";
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
    }

    static QDBusConnection bus() { return QDBusConnection::sessionBus(); }

    // Calls a portal method that answers through a Request object, and gives the Response's
    // results; fails the test when the response is not a success.
    QVariantMap callWithRequest(const QString& method, QVariantList arguments, const QString& token)
    {
        QDBusConnection connection = bus();
        QString sender = connection.baseService().mid(1);
        sender.replace(u'.', u'_');
        // Subscribed before the call, on the path the portal will use, so that no early
        // response is missed.
        const QString path = kPortalPath + QStringLiteral("/request/") + sender + u'/' + token;
        SignalLog responses;
        EXPECT_TRUE(connection.connect(kPortal, path, kRequest, QStringLiteral("Response"), &responses,
                                       SLOT(record(QDBusMessage))));
        QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kGlobalShortcuts, method);
        call.setArguments(arguments);
        const QDBusMessage reply = connection.call(call, QDBus::Block, 10000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": "
                                                             << reply.errorMessage().toStdString();
        EXPECT_TRUE(test::spinUntil([&] { return !responses.messages.isEmpty(); }))
            << method.toStdString() << " got no response";
        if (responses.messages.isEmpty())
            return {};
        const QList<QVariant> response = responses.messages.constFirst().arguments();
        EXPECT_EQ(response.value(0).toUInt(), 0u) << method.toStdString() << " was not granted";
        return qdbus_cast<QVariantMap>(response.value(1));
    }
};

TEST_F(KWinSessionTest, TheGlobalShortcutFollowsTheChordHeldOnTheSessionKeyboard)
{
    const QList<Shortcut> shortcuts{
        {kShortcutId,
         {{QStringLiteral("description"), QStringLiteral("Push to talk")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+K")}}},
    };
    const QVariant shortcutList = QVariant::fromValue(shortcuts);
    const QVariantMap created = callWithRequest(
        QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("create")},
                     {QStringLiteral("session_handle_token"), QStringLiteral("kwin_session_tests")},
                     {QStringLiteral("shortcuts"), shortcutList}}},
        QStringLiteral("create"));
    // Typed as a string by some portal versions, as an object path by others.
    const QVariant handle = created.value(QStringLiteral("session_handle"));
    const QString session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
        ? handle.value<QDBusObjectPath>().path()
        : handle.toString();
    ASSERT_FALSE(session.isEmpty()) << "no session handle";

    const QVariantMap bound = callWithRequest(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session)), shortcutList, QString(),
         QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("bind")}}},
        QStringLiteral("bind"));
    const auto boundShortcuts = qdbus_cast<QList<Shortcut>>(bound.value(QStringLiteral("shortcuts")));
    ASSERT_EQ(boundShortcuts.size(), 1);
    EXPECT_EQ(boundShortcuts.constFirst().id, kShortcutId);

    SignalLog activated;
    SignalLog deactivated;
    QDBusConnection connection = bus();
    ASSERT_TRUE(connection.connect(kPortal, kPortalPath, kGlobalShortcuts, QStringLiteral("Activated"), &activated,
                                   SLOT(record(QDBusMessage))));
    ASSERT_TRUE(connection.connect(kPortal, kPortalPath, kGlobalShortcuts, QStringLiteral("Deactivated"),
                                   &deactivated, SLOT(record(QDBusMessage))));
    const auto firedFor = [&](const SignalLog& log) {
        for (const QDBusMessage& message : log.messages) {
            const QList<QVariant> arguments = message.arguments();
            if (arguments.value(0).value<QDBusObjectPath>().path() == session
                && arguments.value(1).toString() == kShortcutId)
                return true;
        }
        return false;
    };

    KeyPresserProcess keyboard;
    ASSERT_TRUE(keyboard.start()) << keyboard.errors().toStdString();
    ASSERT_TRUE(keyboard.run(keys("press", {kLeftCtrl, kLeftAlt, kKeyK}))) << keyboard.errors().toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return firedFor(activated); })) << "no Activated while the chord is held";
    EXPECT_FALSE(firedFor(deactivated)) << "Deactivated while the chord is still held";

    ASSERT_TRUE(keyboard.run(keys("release", {kKeyK, kLeftAlt, kLeftCtrl}))) << keyboard.errors().toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return firedFor(deactivated); })) << "no Deactivated at the release";
}

TEST_F(KWinSessionTest, ACtrlVOnTheSessionKeyboardPastesTheWaylandClipboardIntoTheFocusedWindow)
{
    // The line edit first, then the window without editable text: each new window takes the
    // focus from the one before.
    const QProcessEnvironment windows = test::waylandWindowEnvironment();
    test::FocusWindowProcess field;
    ASSERT_TRUE(field.start({QStringLiteral("Field"), QStringLiteral("typed before")}, windows))
        << field.errors().toStdString();
    test::FocusWindowProcess plain;
    ASSERT_TRUE(plain.start({QStringLiteral("--plain"), QStringLiteral("Paste target")}, windows))
        << plain.errors().toStdString();

    // wl-copy offers the text through the data-control protocol, as a clipboard manager does,
    // for as long as it runs.
    const QString text = QStringLiteral("pasted on Wayland, вставлено");
    QProcess copier;
    copier.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), text});
    ASSERT_TRUE(copier.waitForStarted(10000)) << "wl-copy is not installed (run scripts/install-deps)";
    EXPECT_TRUE(test::spinUntil([&] {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        return paste.waitForFinished(5000) && QString::fromUtf8(paste.readAllStandardOutput()) == text;
    })) << "the text never reached the Wayland clipboard";

    QString error;
    ASSERT_TRUE(test::pressKeys(keys("tap", {kLeftCtrl, kKeyV}), &error)) << error.toStdString();
    EXPECT_TRUE(plain.awaitChange(text)) << "pasted: " << plain.text().toStdString();
    EXPECT_EQ(field.text(), QStringLiteral("typed before")) << "the key reached the window without the focus";

    // The whole workspace and the active screen are the one virtual screen, with the windows on it.
    const QString shot = test::saveKWinScreenshot(QStringLiteral("kwin-session-windows"));
    ASSERT_FALSE(shot.isEmpty());
    const QImage workspace(shot);
    EXPECT_EQ(workspace.size(), QSize(1280, 800));
    const QRgb background = workspace.pixel(0, 0);
    bool showsWindows = false;
    for (int y = 0; y < workspace.height() && !showsWindows; y += 8) {
        for (int x = 0; x < workspace.width() && !showsWindows; x += 8)
            showsWindows = workspace.pixel(x, y) != background;
    }
    EXPECT_TRUE(showsWindows) << "the screenshot is of one colour";
    const QImage activeScreen = test::captureKWinScreen(test::KWinCapture::activeScreen, &error);
    EXPECT_EQ(activeScreen.size(), workspace.size()) << error.toStdString();

    copier.kill();
    copier.waitForFinished(10000);
}

} // namespace
} // namespace zelk

#include "KWinSessionTests.moc"
