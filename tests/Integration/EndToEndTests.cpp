// The built zelk driven as a user drives it, on the fixtures' display, audio server and
// accessibility bus, with the system engine: a line edit of another process has the focus,
// Right Alt goes down through XTest, a sentence spoken by festival plays into the voice sink
// (which the microphone hears) while a tone plays through the default sink, and Right Alt comes
// up. Everything is read from outside the process: its log on standard error, the target's
// text, the files in its data folder, the sink's volume and the X window tree.

#include "FocusWindowProcess.h"
#include "ProcessSignal.h"
#include "QtWait.h"
#include "SpokenAudio.h"
#include "SpokenWords.h"
#include "TestServices.h"
#include "TextPrinters.h"
#include "ZELKStrings/Strings.h"
#include "ZelkProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

// Xlib's macros must come after GoogleTest.
#include "KeyboardDevice.h"
#include "XDisplay.h"

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::historyRecords;
using test::Player;
using test::setSinkVolume;
using test::sinkVolume;
using test::UserFolders;
using test::writeTone;
using test::XDisplay;
using test::Zelk;

// Ten words: the recogniser gets about one word in twelve of such speech wrong, and the same
// sound shifted by a few milliseconds through the capture varies which; at most one wrong word
// in it is allowed.
const QString kSentence = QStringLiteral("Please call me tomorrow morning about the new office.");
constexpr int kWrongWordsAllowed = 1;
constexpr int kListeningLevel = 70; // percent: the sink's level, which a hold must give back

// Why a history record is not one the history list can read back; empty when it is.
QString recordFault(const QJsonObject& record)
{
    for (const char* key : {"id", "date", "engine", "text"}) {
        if (!record.value(QLatin1String(key)).isString() || record.value(QLatin1String(key)).toString().isEmpty())
            return QStringLiteral("no %1").arg(QLatin1String(key));
    }
    for (const char* key : {"audioSeconds", "processSeconds"}) {
        if (!record.value(QLatin1String(key)).isDouble() || record.value(QLatin1String(key)).toDouble() < 0)
            return QStringLiteral("no %1").arg(QLatin1String(key));
    }
    if (record.contains(QStringLiteral("corrections")) && !record.value(QStringLiteral("corrections")).isArray())
        return QStringLiteral("corrections that are not a list");
    return QString();
}

// Why the dictionary file is not one the dictionary store reads back as written; empty when it is.
QString dictionaryFault(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("missing");
    const QString text = QString::fromUtf8(file.readAll());
    if (!text.startsWith(u'#'))
        return QStringLiteral("no comment header");
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.count(QStringLiteral("->")) > 1)
            return QStringLiteral("line with two arrows: ") + line;
        const qsizetype arrow = trimmed.indexOf(QStringLiteral("->"));
        if (arrow == 0 || (arrow > 0 && trimmed.mid(arrow + 2).trimmed().isEmpty()))
            return QStringLiteral("correction with an empty side: ") + line;
    }
    return QString();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(test::serviceAddress(QStringLiteral("xvfb")).isEmpty());
        ASSERT_FALSE(test::serviceAddress(QStringLiteral("pulse")).isEmpty());
        ASSERT_FALSE(test::serviceAddress(QStringLiteral("atspi")).isEmpty());
        ASSERT_TRUE(test::SpokenAudio::toolsPresent()) << "festival and sox are needed";
        ASSERT_TRUE(display);
        folders.writeDefaults();
        ASSERT_TRUE(setSinkVolume(kListeningLevel));
        ASSERT_EQ(sinkVolume(), kListeningLevel);
        ASSERT_TRUE(writeTone(sounds.filePath(QStringLiteral("tone.wav")), 60));
        ASSERT_TRUE(other.play(sounds.filePath(QStringLiteral("tone.wav")), test::kTestSink));
    }

    void TearDown() override
    {
        other.stop();
        setSinkVolume(100);
    }

    // Starts the target line edit once zelk has opened its window, so that the target has the focus.
    void focusTarget()
    {
        ASSERT_TRUE(target.start({QStringLiteral("dictation target"), QString()})) << target.errors().toStdString();
        ASSERT_TRUE(test::spinUntil([&] { return display.processOf(display.focus()) == target.processId(); }, 10s))
            << "the target window does not hold the X input focus";
    }

    // Presses the key and waits until the capture runs and other audio is silenced.
    void holdKeyUntilListening(Zelk& zelk) { holdKeyUntilListening(zelk, display); }
    void holdKeyUntilListening(Zelk& zelk, XDisplay& on)
    {
        on.setKey(true);
        // The first dictation of the process loads the recogniser's model.
        ASSERT_TRUE(zelk.awaitLog(QStringLiteral("audio info: capture started"), 60s)) << zelk.log().toStdString();
        EXPECT_TRUE(test::spinUntil([] { return sinkVolume() == 0; }, 10s))
            << "the sink stayed at " << sinkVolume() << "% during the hold";
        EXPECT_TRUE(test::spinUntil([&] { return on.mappedPanelsOf(zelk.pid()) == 1; }, 10s))
            << "the capsule is not on screen during the hold";
    }

    UserFolders folders;
    QTemporaryDir sounds;
    XDisplay display;
    Player other;
    test::FocusWindowProcess target;
};

TEST_F(EndToEnd, HoldingTheKeyAndSpeakingInsertsTheRecordedText)
{
    const QString sentence = sounds.filePath(QStringLiteral("sentence.wav"));
    // A second of silence after the words: on a loaded machine the sound reaches zelk's
    // capture well after the player let go of it, and the last words must come before the release.
    ASSERT_TRUE(test::SpokenAudio::writeWav(kSentence, sentence, 1.0));

    Zelk zelk(folders);
    ASSERT_TRUE(zelk.start());
    ASSERT_TRUE(zelk.awaitIdleOnDisplay());
    ASSERT_NO_FATAL_FAILURE(focusTarget());
    const Window targetWindow = display.focus();
    EXPECT_EQ(display.mappedPanelsOf(zelk.pid()), 0) << "the capsule is on screen before the key goes down";

    ASSERT_NO_FATAL_FAILURE(holdKeyUntilListening(zelk));
    EXPECT_EQ(display.focus(), targetWindow) << "the capsule took the focus";

    Player voice;
    ASSERT_TRUE(voice.play(sentence, test::kTestVoiceSink));
    ASSERT_TRUE(voice.awaitEnd()) << "the player " << voice.state();
    // The last of the sound still travels from the sink's monitor through the capture.
    test::spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(display.focus(), targetWindow) << "the focus moved during the hold";
    display.setKey(false);

    ASSERT_TRUE(test::spinUntil([&] { return !historyRecords(folders.history()).isEmpty(); }, 60s))
        << "nothing recorded:\n"
        << zelk.log().toStdString();
    const QList<QJsonObject> records = historyRecords(folders.history());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(recordFault(records.first()), QString());
    const QString recorded = records.first().value(QStringLiteral("text")).toString();
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_LE(test::SpokenWords::errors(kSentence, recorded), kWrongWordsAllowed) << recorded.toStdString();
    EXPECT_TRUE(target.awaitChange(recorded, 30s)) << "the target holds \"" << target.text().toStdString() << "\"";
    EXPECT_EQ(target.text(), recorded);

    EXPECT_TRUE(test::spinUntil([] { return sinkVolume() == kListeningLevel; }, 10s))
        << "the sink stayed at " << sinkVolume() << "% after the release";
    EXPECT_TRUE(test::spinUntil([&] { return display.mappedPanelsOf(zelk.pid()) == 0; }, 10s))
        << "the capsule stayed on screen after the text was inserted";
    EXPECT_EQ(dictionaryFault(folders.dictionary()), QString());
    EXPECT_FALSE(zelk.log().contains(QStringLiteral(" error: "))) << zelk.log().toStdString();
}

// The first hold of a fresh zelk, a phrase spoken a moment after the press: the model loads at
// launch, and what comes while it may still load is recorded and recognised once it is ready, so
// even a first dictation shorter than the model's loading is recorded and inserted like any other.
// The phrase comes a quarter of a second after zelk took the press (its ducking is logged as the
// dictation begins, before the engine starts): time enough for the microphone to start on a busy
// machine, and far less than loading the model at the press delayed it.
TEST_F(EndToEnd, TheFirstDictationAfterAFreshStartKeepsSpeechFromThePress)
{
    const QString phrase = sounds.filePath(QStringLiteral("phrase.wav"));
    const QString said = QStringLiteral("Thank you very much.");
    // Followed by a second of silence, so that its last word comes through before the release.
    ASSERT_TRUE(test::SpokenAudio::writeWav(said, phrase, 1.0));

    Zelk zelk(folders);
    ASSERT_TRUE(zelk.start());
    ASSERT_TRUE(zelk.awaitIdleOnDisplay());
    ASSERT_NO_FATAL_FAILURE(focusTarget());

    Player voice;
    display.setKey(true);
    // Loading the model at launch keeps a loaded machine busy for a while.
    ASSERT_TRUE(zelk.awaitLog(QStringLiteral("audio info: output ducked"), 30s)) << zelk.log().toStdString();
    // When the capture started, for a failure's message (the log is read as it comes).
    QElapsedTimer sinceThePress;
    sinceThePress.start();
    qint64 captureStarted = -1;
    const auto noteCaptureStart = [&] {
        if (captureStarted < 0 && zelk.log().contains(QStringLiteral("audio info: capture started")))
            captureStarted = sinceThePress.elapsed();
    };
    // Never before the microphone runs, though: on a machine so loaded that it starts later,
    // the phrase's first word would be lost before any of zelk could hear it, and the words
    // would tell nothing about the model's loading.
    test::spinUntil([&] {
        noteCaptureStart();
        return sinceThePress.elapsed() >= 250 && captureStarted >= 0;
    }, 30s);
    ASSERT_TRUE(voice.play(phrase, test::kTestVoiceSink));
    ASSERT_TRUE(test::spinUntil([&] {
        noteCaptureStart();
        return voice.finished();
    }, 30s));
    ASSERT_TRUE(voice.succeeded());
    // The last of the sound still travels from the sink's monitor through the capture.
    test::spinUntil([] { return false; }, 500ms);
    display.setKey(false);

    ASSERT_TRUE(test::spinUntil([&] { return display.mappedPanelsOf(zelk.pid()) == 0; }, 60s))
        << "the dictation did not end:\n"
        << zelk.log().toStdString();
    const QList<QJsonObject> records = historyRecords(folders.history());
    ASSERT_EQ(records.size(), 1) << "the first dictation heard nothing; the capture started " << captureStarted
                                 << " ms after zelk took the press (-1: not while the phrase played):\n"
                                 << zelk.log().toStdString();
    const QString recorded = records.first().value(QStringLiteral("text")).toString();
    // Every word, the first above all: what was lost while the model loaded would be missing
    // from the start.
    EXPECT_EQ(test::SpokenWords::words(recorded), test::SpokenWords::words(said))
        << recorded.toStdString() << "; the capture started " << captureStarted << " ms after zelk took the press";
    EXPECT_TRUE(target.awaitChange(recorded, 30s)) << "the target holds \"" << target.text().toStdString() << "\"";
    EXPECT_FALSE(zelk.log().contains(QStringLiteral(" error: "))) << zelk.log().toStdString();
}

// The record streams open on the audio server now.
int recordStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

// Under a layout whose right Alt is AltGr, typed on the keyboard device as a user would: a chord
// types its character and is no dictation at all (the other audio never dips, no sound of ours
// plays, no capsule shows, the microphone closes, nothing is recorded); a plain hold right
// after still dictates, with the word said just after the press.
TEST_F(EndToEnd, UnderAnAltGrLayoutAChordTypesAndOnlyAPlainHoldDictates)
{
    const QByteArray displayName = test::serviceAddress(QStringLiteral("xvfb"));
    const test::KeyboardLayout layout(displayName, QStringLiteral("de"));
    ASSERT_TRUE(layout);
    const int altGr = layout.code(XK_ISO_Level3_Shift);
    const int q = layout.code(XK_q);
    ASSERT_NE(altGr, 0);
    ASSERT_NE(q, 0);
    std::unique_ptr<::Display, int (*)(::Display*)> keys(XOpenDisplay(displayName.constData()), &XCloseDisplay);
    ASSERT_TRUE(keys);
    test::KeyboardDevice keyboard(keys.get());
    ASSERT_TRUE(keyboard);
    const QString phrase = sounds.filePath(QStringLiteral("phrase.wav"));
    ASSERT_TRUE(test::SpokenAudio::writeWav(QStringLiteral("Yes."), phrase));

    Zelk zelk(folders);
    ASSERT_TRUE(zelk.start());
    ASSERT_TRUE(zelk.awaitIdleOnDisplay());
    ASSERT_NO_FATAL_FAILURE(focusTarget());
    // Every stream that starts playing on the server from here on: a sound of ours would be one.
    QProcess streams;
    streams.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
    ASSERT_TRUE(streams.waitForStarted(10000));
    test::spinUntil([] { return false; }, 300ms);
    const int microphones = recordStreams();
    // Whether a client (zelk, while its grab takes the key's press) holds the keyboard now.
    const auto keyboardTaken = [&] {
        const int status =
            XGrabKeyboard(keys.get(), DefaultRootWindow(keys.get()), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(keys.get(), CurrentTime);
        XSync(keys.get(), False);
        return status != GrabSuccess;
    };

    keyboard.key(altGr, true);
    // A finger takes some milliseconds to reach the next key; by then zelk has handed the
    // keyboard back.
    ASSERT_TRUE(test::spinUntil([&] { return !keyboardTaken(); }, 10s));
    keyboard.key(q, true);
    keyboard.key(q, false);
    keyboard.key(altGr, false);
    EXPECT_TRUE(target.awaitChange(QStringLiteral("@"), 10s)) << "the target holds \"" << target.text().toStdString() << '"';
    ASSERT_TRUE(zelk.awaitLog(QStringLiteral("a typing chord, not a dictation"), 10s)) << zelk.log().toStdString();
    // Whatever a dictation would have shown has had the time to show.
    bool dipped = false;
    bool shown = false;
    test::spinUntil(
        [&] {
            dipped = dipped || sinkVolume() != kListeningLevel;
            shown = shown || display.mappedPanelsOf(zelk.pid()) != 0;
            return false;
        },
        1s);
    EXPECT_FALSE(dipped) << "the other audio dipped for a chord";
    EXPECT_FALSE(shown) << "the capsule showed for a chord";
    EXPECT_FALSE(zelk.log().contains(QStringLiteral("output ducked"))) << zelk.log().toStdString();
    EXPECT_FALSE(QString::fromUtf8(streams.readAllStandardOutput()).contains(QStringLiteral("'new' on sink-input")))
        << "a sound played for a chord";
    EXPECT_TRUE(test::spinUntil([&] { return recordStreams() == microphones; }, 10s))
        << "the microphone outlived the chord";
    EXPECT_TRUE(historyRecords(folders.history()).isEmpty()) << "a chord was recorded";
    streams.kill();
    streams.waitForFinished(10000);

    Player voice;
    keyboard.key(altGr, true);
    QElapsedTimer sinceThePress;
    sinceThePress.start();
    test::spinUntil([&] { return sinceThePress.elapsed() >= 100; }, 1s);
    ASSERT_TRUE(voice.play(phrase, test::kTestVoiceSink));
    EXPECT_TRUE(test::spinUntil([] { return sinkVolume() == 0; }, 10s))
        << "a plain hold left the other audio playing:\n"
        << zelk.log().toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return display.mappedPanelsOf(zelk.pid()) == 1; }, 10s))
        << "the capsule is not on screen during a plain hold";
    ASSERT_TRUE(test::spinUntil([&] { return voice.finished(); }, 30s));
    ASSERT_TRUE(voice.succeeded());
    // The last of the sound still travels from the sink's monitor through the capture.
    test::spinUntil([] { return false; }, 500ms);
    keyboard.key(altGr, false);

    ASSERT_TRUE(test::spinUntil([&] { return !historyRecords(folders.history()).isEmpty(); }, 60s))
        << "the plain hold recorded nothing:\n"
        << zelk.log().toStdString();
    const QList<QJsonObject> records = historyRecords(folders.history());
    ASSERT_EQ(records.size(), 1);
    const QString recorded = records.first().value(QStringLiteral("text")).toString();
    EXPECT_FALSE(recorded.isEmpty()) << "the word said at the press was lost";
    EXPECT_TRUE(test::spinUntil([&] { return target.text().endsWith(recorded); }, 30s))
        << "the target holds \"" << target.text().toStdString() << '"';
    EXPECT_TRUE(test::spinUntil([] { return sinkVolume() == kListeningLevel; }, 10s));
}

// Presses the button named `name` in the windows of process `pid` through AT-SPI; false when
// there is no such button.
bool pressButton(qint64 pid, const QString& name)
{
    atspi_init();
    const std::function<bool(AtspiAccessible*, int)> visit = [&](AtspiAccessible* node, int depth) -> bool {
        if (!node || depth > 12)
            return false;
        bool pressed = false;
        gchar* nodeName = atspi_accessible_get_name(node, nullptr);
        if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON && nodeName
            && QString::fromUtf8(nodeName) == name) {
            if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
                pressed = atspi_action_do_action(action, 0, nullptr);
                g_object_unref(action);
            }
        }
        g_free(nodeName);
        const gint count = pressed ? 0 : atspi_accessible_get_child_count(node, nullptr);
        for (gint i = 0; i < count && !pressed; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            pressed = visit(child, depth + 1);
            if (child)
                g_object_unref(child);
        }
        return pressed;
    };
    AtspiAccessible* desktop = atspi_get_desktop(0);
    bool pressed = false;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps && !pressed; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && qint64(atspi_accessible_get_process_id(app, nullptr)) == pid)
            pressed = visit(app, 0);
        if (app)
            g_object_unref(app);
    }
    g_object_unref(desktop);
    return pressed;
}

struct ClearCase {
    const char* name;
    bool confirm;
};

void PrintTo(const ClearCase& clearCase, std::ostream* out)
{
    *out << clearCase.name;
}

class ClearLink : public EndToEnd, public ::testing::WithParamInterface<ClearCase> {};

// A "zelk://clear" link opened by another launch reaches the running instance, which deletes
// the history only when the user confirms.
TEST_P(ClearLink, DeletesTheHistoryOnlyWhenConfirmed)
{
    QDir().mkpath(folders.data() + QStringLiteral("/ZELK"));
    const QByteArray record
        = R"json({"id":"8D5C1D2E-3F4A-4B6C-9D7E-0F1A2B3C4D5E","date":"2026-12-17T08:00:00Z","engine":"Apple (streaming)",)json"
          R"json("audioSeconds":2.5,"processSeconds":0.2,"text":"An earlier dictation."})json"
          "\n";
    {
        QFile history(folders.history());
        ASSERT_TRUE(history.open(QIODevice::WriteOnly));
        history.write(record);
    }

    Zelk zelk(folders);
    ASSERT_TRUE(zelk.start());
    ASSERT_TRUE(zelk.awaitIdleOnDisplay());

    Zelk link(folders);
    ASSERT_TRUE(link.start({QStringLiteral("zelk://clear")}));
    ASSERT_TRUE(link.process().waitForFinished(30000)) << "the second launch kept running";
    EXPECT_EQ(link.process().exitCode(), 0) << link.log().toStdString();
    ASSERT_TRUE(zelk.awaitLog(QStringLiteral("zelk://clear received - asking before deleting the history")))
        << zelk.log().toStdString();
    EXPECT_EQ(historyRecords(folders.history()).size(), 1) << "deleted before the user answered";

    const Strings& strings = Strings::english();
    const QString button = GetParam().confirm ? strings.transcriptions.deleteAllButton : strings.transcriptions.cancel;
    ASSERT_TRUE(test::spinUntil([&] { return pressButton(zelk.pid(), button); }, 30s))
        << "no \"" << button.toStdString() << "\" button to press";

    if (GetParam().confirm) {
        EXPECT_TRUE(test::spinUntil([&] { return historyRecords(folders.history()).isEmpty(); }, 10s))
            << "the history survived the confirmation";
    } else {
        // A closed dialog can linger in the accessibility tree for a while, so its absence
        // proves nothing; the history must stay whole for as long as a confirmation takes.
        EXPECT_FALSE(test::spinUntil([&] { return historyRecords(folders.history()).size() != 1; }, 3s))
            << "the history changed after the user cancelled";
        EXPECT_EQ(historyRecords(folders.history()).size(), 1);
    }
    EXPECT_EQ(zelk.process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClearLink,
                         ::testing::Values(ClearCase{"confirmed", true}, ClearCase{"cancelled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM while the key is held gives the volume back before zelk ends, so the next launch
// has nothing to recover.
TEST_F(EndToEnd, QuittingDuringAHoldGivesTheVolumeBackAtOnce)
{
    {
        Zelk zelk(folders);
        ASSERT_TRUE(zelk.start());
        ASSERT_TRUE(zelk.awaitIdleOnDisplay());
        ASSERT_NO_FATAL_FAILURE(focusTarget());
        ASSERT_NO_FATAL_FAILURE(holdKeyUntilListening(zelk));
        ASSERT_TRUE(folders.storedDefaults().contains(QStringLiteral("duckedVolume")))
            << "no recovery record while the volume is lent";

        ASSERT_TRUE(test::sendSignal(zelk.process(), SIGTERM)) << "zelk is no longer running:\n" << zelk.log().toStdString();
        ASSERT_TRUE(zelk.process().waitForFinished(30000)) << "zelk ignored SIGTERM";
        EXPECT_EQ(zelk.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zelk.process().exitCode(), 0) << zelk.log().toStdString();
        // Read once, right after the exit: no fade may still be running.
        EXPECT_EQ(sinkVolume(), kListeningLevel);
        for (const char* key : {"duckedDevice", "duckedVolume", "duckedDeviceName"})
            EXPECT_FALSE(folders.storedDefaults().contains(QLatin1String(key))) << key;
    }
    display.setKey(false);

    ASSERT_TRUE(setSinkVolume(kListeningLevel / 2));
    Zelk next(folders);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(next.awaitLog(QStringLiteral("ZELK ready - hold"), 60s)) << next.log().toStdString();
    EXPECT_FALSE(next.log().contains(QStringLiteral("restoring volume left ducked by a previous run")));
    EXPECT_EQ(sinkVolume(), kListeningLevel / 2) << "the next launch changed the volume";
}

// An X server of the test's own, which it may kill.
class OwnXServer {
public:
    ~OwnXServer() { kill(); }
    // Starts it on a free display; empty when it did not come up.
    QByteArray start()
    {
        // The server writes its display number to its standard output once it accepts clients.
        // Without -noreset it would reset when its last client leaves, and zelk's first look at
        // the display is such a client: a connection made during the reset fails.
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1280x800x24")});
        if (!m_process.waitForStarted(10000)
            || !test::spinUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 30s)
            || !m_process.canReadLine())
            return {};
        return ':' + m_process.readLine().trimmed();
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

// The X server going away during a hold ends zelk (Qt's X11 platform ends the process itself),
// yet the volume comes back, confirmed, so no record is left for the next launch.
TEST_F(EndToEnd, LosingTheDisplayDuringAHoldGivesTheVolumeBack)
{
    OwnXServer server;
    const QByteArray name = server.start();
    ASSERT_FALSE(name.isEmpty()) << "Xvfb did not come up";
    Zelk zelk(folders, name);
    ASSERT_TRUE(zelk.start());
    ASSERT_TRUE(zelk.awaitLog(QStringLiteral("hotkey info: listening for"), 60s)) << zelk.log().toStdString();
    {
        // Closed before the server goes: its loss would end this test's process.
        XDisplay own(name);
        ASSERT_TRUE(own);
        ASSERT_NO_FATAL_FAILURE(holdKeyUntilListening(zelk, own));
        ASSERT_TRUE(folders.storedDefaults().contains(QStringLiteral("duckedVolume")))
            << "no recovery record while the volume is lent";
        ASSERT_EQ(sinkVolume(), 0);
        own.keepKeyHeldOnClose();
    }
    server.kill();
    ASSERT_TRUE(zelk.process().waitForFinished(30000)) << "zelk outlived its display:\n" << zelk.log().toStdString();
    // Read once, right after the exit: no fade may still be running.
    EXPECT_EQ(sinkVolume(), kListeningLevel) << zelk.log().toStdString();
    for (const char* key : {"duckedDevice", "duckedVolume", "duckedDeviceName"})
        EXPECT_FALSE(folders.storedDefaults().contains(QLatin1String(key))) << key;
}

} // namespace
} // namespace zelk
