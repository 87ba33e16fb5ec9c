// The built zelk in the headless KDE Wayland session, driven as a user of such a desktop drives
// it: the desktop's global shortcut is held on the session's keyboard (KWin's fake input), a
// sentence spoken by festival plays into the voice sink that the microphone hears, and the
// shortcut comes up. The text must reach a native Wayland line edit through AT-SPI, and a native
// window without editable text through the paste: the desktop portal's keyboard and the Wayland
// clipboard, whose earlier text comes back afterwards.

#include "FocusWindowProcess.h"
#include "KWinScreenshot.h"
#include "KeyPresserProcess.h"
#include "QtWait.h"
#include "SpokenAudio.h"
#include "SpokenWords.h"
#include "TestServices.h"
#include "WindowProcess.h"
#include "ZelkProcess.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Xlib's macros must come after GoogleTest.
#include "XDisplay.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::historyRecords;
using test::Player;
using test::UserFolders;
using test::Zelk;

// Linux input key codes of the shortcut zelk proposes to the desktop, Ctrl+Alt+D.
const QByteArray kShortcutKeys = "29 56 32";
const QByteArray kShortcutKeysUp = "32 56 29";

// What this test checks is the way the words take, not how well they are heard (the X11
// end-to-end tests hold the recogniser to one wrong word in ten): here the compositor, XWayland
// and the portals share the machine with the capture, and a loaded machine breaks a few words of
// a sentence apart. So a sentence counts as heard with at most half of its words wrong, which still
// tells the two sentences apart and catches a dictation that heard nothing of them.
const QString kFieldSentence = QStringLiteral("Please call me tomorrow morning about the new office.");
const QString kPasteSentence = QStringLiteral("The meeting moved to Thursday afternoon.");

bool heard(const QString& sentence, const QString& recorded)
{
    return !recorded.isEmpty()
        && test::SpokenWords::errors(sentence, recorded) <= test::SpokenWords::words(sentence).size() / 2;
}

// Text from the clipboard of the session, through the data-control protocol; none when it
// cannot be read.
std::optional<QString> sessionClipboard()
{
    QProcess paste;
    paste.setProcessEnvironment(test::waylandSessionEnvironment());
    paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    if (!paste.waitForFinished(5000) || paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(paste.readAllStandardOutput());
}

class WaylandEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = test::waylandSessionVariables();
        ASSERT_FALSE(session.isEmpty()) << "the kwin fixture is not running";
        ASSERT_FALSE(test::serviceAddress(QStringLiteral("pulse")).isEmpty());
        ASSERT_TRUE(test::SpokenAudio::toolsPresent()) << "festival and sox are needed";
        folders.writeDefaults();
    }

    // zelk as an application of the session, with the user's own folders (its runtime folder
    // too, so its Wayland socket is named by its full path).
    QProcessEnvironment zelkEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : session.keys())
            environment.insert(name, session.value(name));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"),
                           QDir(session.value(QStringLiteral("XDG_RUNTIME_DIR")))
                               .filePath(session.value(QStringLiteral("WAYLAND_DISPLAY"))));
        return environment;
    }

    // Holds the shortcut while the sentence plays into the microphone, then lets it go; the
    // capsule is photographed over the focused window meanwhile as `screenshot`.
    void dictate(Zelk& zelk, const QString& sentence, const QString& screenshot)
    {
        const QString sound = sounds.filePath(screenshot + QStringLiteral(".wav"));
        // A second of silence after the words, so that the last of them arrives before the release.
        ASSERT_TRUE(test::SpokenAudio::writeWav(sentence, sound, 1.0));
        test::KeyPresserProcess keyboard;
        ASSERT_TRUE(keyboard.start()) << keyboard.errors().toStdString();
        const int capturesBefore = zelk.log().count(QStringLiteral("audio info: capture started"));
        ASSERT_TRUE(keyboard.run("press " + kShortcutKeys)) << keyboard.errors().toStdString();
        ASSERT_TRUE(test::spinUntil(
            [&] { return zelk.log().count(QStringLiteral("audio info: capture started")) > capturesBefore; }, 60s))
            << "the held shortcut started no dictation:\n"
            << zelk.log().toStdString();
        Player voice;
        ASSERT_TRUE(voice.play(sound, test::kTestVoiceSink));
        // The capsule is an X11 window of zelk's, shown once the shortcut has been held alone
        // for a moment, over the native window that has the focus.
        test::XDisplay xwayland(session.value(QStringLiteral("DISPLAY")).toUtf8());
        ASSERT_TRUE(xwayland);
        EXPECT_TRUE(test::spinUntil([&] { return xwayland.mappedPanelsOf(zelk.pid()) == 1; }, 10s))
            << "the capsule is not on screen during the hold";
        // It fades in.
        test::spinUntil([] { return false; }, 1s);
        test::saveKWinScreenshot(screenshot);
        ASSERT_TRUE(voice.awaitEnd()) << "the player " << voice.state();
        // The last of the sound still travels from the sink's monitor through the capture.
        test::spinUntil([] { return false; }, 500ms);
        ASSERT_TRUE(keyboard.run("release " + kShortcutKeysUp)) << keyboard.errors().toStdString();
    }

    // The text of the newest history record once there are `count`, else empty.
    QString recorded(Zelk& zelk, int count)
    {
        const bool arrived = test::spinUntil([&] { return historyRecords(folders.history()).size() >= count; }, 120s);
        EXPECT_TRUE(arrived) << "nothing recorded:\n" << zelk.log().toStdString();
        const QList<QJsonObject> records = historyRecords(folders.history());
        return records.size() >= count ? records.at(count - 1).value(QStringLiteral("text")).toString() : QString();
    }

    QProcessEnvironment session;
    UserFolders folders;
    QTemporaryDir sounds;
};

TEST_F(WaylandEndToEnd, TheDesktopsShortcutDictatesIntoALineEditAndThroughThePasteIntoAnyWindow)
{
    Zelk zelk(folders, zelkEnvironment());
    ASSERT_TRUE(zelk.start());
    ASSERT_TRUE(zelk.awaitLog(QStringLiteral("ZELK ready - hold "), 60s)) << zelk.log().toStdString();
    ASSERT_TRUE(zelk.awaitLog(QStringLiteral("hotkey info: listening for"), 60s)) << zelk.log().toStdString();
    // Its main window comes up by itself in a session without a tray; the targets come after it,
    // so that they have the focus.
    ASSERT_TRUE(zelk.awaitLog(QStringLiteral("no tray host - opening the main window"), 60s))
        << zelk.log().toStdString();

    // The AT-SPI path: a native line edit of the session has the focus.
    const QProcessEnvironment windows = test::waylandWindowEnvironment();
    test::FocusWindowProcess field;
    ASSERT_TRUE(field.start({QStringLiteral("Field"), QString()}, windows)) << field.errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(dictate(zelk, kFieldSentence, QStringLiteral("wayland-capsule-over-line-edit")));
    const QString first = recorded(zelk, 1);
    EXPECT_TRUE(heard(kFieldSentence, first)) << first.toStdString();
    EXPECT_TRUE(field.awaitChange(first, 30s)) << "the line edit holds \"" << field.text().toStdString() << "\"\n"
                                              << zelk.log().toStdString();

    // The paste path: a native window without editable text, and an earlier clipboard of the
    // user's that must come back.
    const QString earlier = QStringLiteral("the user's earlier clipboard");
    QProcess copier;
    copier.setProcessEnvironment(test::waylandSessionEnvironment());
    copier.start(QStringLiteral("wl-copy"), {earlier});
    ASSERT_TRUE(copier.waitForFinished(10000) && copier.exitCode() == 0) << "wl-copy failed";
    ASSERT_TRUE(test::spinUntil([&] { return sessionClipboard() == earlier; }, 10s));
    test::FocusWindowProcess plain;
    ASSERT_TRUE(plain.start({QStringLiteral("--plain"), QStringLiteral("Paste target")}, windows))
        << plain.errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(dictate(zelk, kPasteSentence, QStringLiteral("wayland-capsule-over-plain-window")));
    const QString second = recorded(zelk, 2);
    EXPECT_TRUE(heard(kPasteSentence, second)) << second.toStdString();
    EXPECT_TRUE(plain.awaitChange(second, 30s))
        << "the window got \"" << plain.text().toStdString() << "\" after the keys "
        << plain.keyEvents().join(", ").toStdString() << "\n"
        << zelk.log().toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return sessionClipboard() == earlier; }, 10s))
        << "the clipboard holds \"" << sessionClipboard().value_or(QStringLiteral("(unreadable)")).toStdString() << "\"\n"
        << zelk.log().toStdString();
    EXPECT_FALSE(zelk.log().contains(QStringLiteral(" error: "))) << zelk.log().toStdString();
}

} // namespace
} // namespace zelk
