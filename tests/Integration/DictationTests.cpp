// A whole dictation on the fixtures: a sentence spoken by festival is played into the audio
// fixture's voice sink, which the microphone hears; the controller, started and stopped with
// the record button, captures it, recognises it with pocketsphinx, cleans it up, applies the
// dictionary, records it in the history file and inserts it through AT-SPI into a line edit
// of another process.

#include "ZELK/Core/DictationController.h"

#include "FocusWindowProcess.h"
#include "LogCapture.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/KeySynthesizer/XTestKeySynthesizer.h"
#include "Platform/Pasteboard/X11Pasteboard.h"
#include "QtWait.h"
#include "Runtime/MainActor.h"
#include "Runtime/QtExecutor.h"
#include "SpokenAudio.h"
#include "SpokenWords.h"
#include "TestServices.h"
#include "TextPrinters.h"
#include "ZELK/Core/TextInjector.h"
#include "ZELK/Dictionary/DictionaryStore.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/Transcription/DefaultEngineFactory.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// The last record of the history file.
QJsonObject lastHistoryRecord()
{
    QFile file(RunLog::runsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

TEST(Dictation, ASpokenSentenceIsRecognisedRecordedAndInserted)
{
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
    ASSERT_TRUE(test::SpokenAudio::toolsPresent()) << "festival and sox are needed";
    QTemporaryDir audio;
    const QString wav = audio.filePath(QStringLiteral("sentence.wav"));
    // A second of silence after the words, so that the last of them reaches the capture before
    // the stop on a loaded machine.
    ASSERT_TRUE(test::SpokenAudio::writeWav(QStringLiteral("Please call me tomorrow morning about the new office."), wav, 1.0));

    QtExecutor executor;
    ScopedMainActor mainActor{executor};
    test::LogCapture log;

    Settings& settings = Settings::shared();
    settings.setEngine(SpeechEngineChoice::apple);
    ASSERT_EQ(settings.engine(), SpeechEngineChoice::apple) << "pocketsphinx-en-us is needed";
    settings.setSoundEnabled(false);
    settings.setDuckOtherAudio(false);
    settings.setCleanupEnabled(true);
    settings.setSmartCleanup(false);
    settings.setSaveTranscripts(true);
    // A correction is written as it stands, whatever the case of what it replaces: the first
    // word's is capitalised here, so that the text starts with a capital either way.
    ASSERT_EQ(DictionaryStore::shared().add(
                  DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("Kindly"), QStringLiteral("please"))),
              std::nullopt);

    test::FocusWindowProcess window;
    ASSERT_TRUE(window.start({QStringLiteral("dictation target"), QString()})) << window.errors().toStdString();
    AtspiAccessibility accessibility{QDBusConnection::sessionBus()};
    ASSERT_TRUE(test::spinUntil([&] { return accessibility.focusedElement() != nullptr; }, 30s));
    X11Pasteboard pasteboard{test::serviceAddress(QStringLiteral("xvfb"))};
    XTestKeySynthesizer keys{test::serviceAddress(QStringLiteral("xvfb"))};
    TextInjector injector{accessibility, pasteboard, keys, RealClock::shared()};

    DictationController controller(nullptr, &engineForCurrentSetting, {}, nullptr, {}, &injector);
    controller.startButtonRecording();
    // The first dictation of the process loads the recogniser's model.
    ASSERT_TRUE(test::spinUntil([&] { return controller.state().value() != DictationState::starting; }, 60s));
    ASSERT_EQ(controller.state().value(), DictationState::listening) << log.lines().join(u'\n').toStdString();

    QProcess player;
    // Seconds of sound queued ahead, so that a loaded machine leaves no gaps in the words.
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + QLatin1String(test::kTestVoiceSink),
                                            QStringLiteral("--latency-msec=3000"), wav});
    ASSERT_TRUE(player.waitForStarted(10000));
    ASSERT_TRUE(test::spinUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    // The last of the sound still travels from the sink's monitor through the capture.
    test::spinUntil([] { return false; }, 500ms);
    controller.stopButtonRecording();

    ASSERT_TRUE(test::spinUntil([&] { return controller.state().value() == DictationState::idle; }, 60s));
    const QJsonObject record = lastHistoryRecord();
    const QString recorded = record.value(QStringLiteral("text")).toString();
    EXPECT_FALSE(recorded.isEmpty()) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(window.awaitChange(recorded, 30s)) << "inserted: " << window.text().toStdString();
    EXPECT_EQ(window.text(), recorded);
    EXPECT_EQ(record.value(QStringLiteral("engine")).toString(), QStringLiteral("PocketSphinx (streaming)"));
    // Cleaned up: a capital first letter and a closing full stop; corrected: what was heard as
    // "please" is written otherwise. The words are what was said, but for the correction and
    // at most one word of the ten that the recogniser may get wrong (it gets about one in
    // twelve of such speech wrong, and which varies with the capture's timing).
    EXPECT_TRUE(recorded.at(0).isUpper()) << recorded.toStdString();
    EXPECT_TRUE(recorded.endsWith(u'.')) << recorded.toStdString();
    EXPECT_FALSE(recorded.contains(QStringLiteral("please"), Qt::CaseInsensitive)) << recorded.toStdString();
    EXPECT_LE(test::SpokenWords::errors(QStringLiteral("Kindly call me tomorrow morning about the new office."), recorded), 1)
        << recorded.toStdString();
}

} // namespace
} // namespace zelk
