/*
 * Drives a dictation controller from the press to the inserted text against a scripted engine,
 * microphone, output device and clock, and checks what the user, the history and the log get to
 * see. A test sets the script, starts a dictation by button or by key event, lets queued work run
 * with `drain` and moves time with `advance`. It then reads the controller's state, the records
 * kept by the fakes and the stored runs. Several tests swap the script between two dictations and
 * count on the older engine keeping to its earlier one. The parameterized groups run one body over
 * a table of failures, interruptions or overlaps.
 */
#include "DictationWorld.h"
#include "RuntimeFixture.h"
#include "ZELK/Core/AudioCapture.h"
#include "ZELK/Core/TranscriptionError.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using State = DictationController::State;

// The clock belongs to the base class, so it exists before the world that is built on it. The
// members die in reverse order, the world before the log capture, so lines logged while the world
// is torn down still have a place to go.
class DictationControllerTest : public test::RuntimeTest {
protected:
    DictationControllerTest() { world.make(); }
    // The controller is shut down in the destructor's body because the members are still alive
    // there. The order counts: deactivate first, drain so that the cancelled tasks end, then let
    // time pass for what still sleeps.
    ~DictationControllerTest() override
    {
        controller().deactivate();
        drain();
        settle(1s); // a paste still restoring the clipboard ends
    }

    // Lets `total` pass in small steps, so that chains of sleeps (a fade, a paste) run through.
    void settle(Duration total)
    {
        // The steps are whole, so a total that is not a multiple of 10 ms is rounded up: 15 ms
        // takes the steps at 0 and 10 and lets 20 ms pass.
        for (Duration passed{0}; passed < total; passed += 10ms)
            advance(10ms);
    }

    // Looked up on each call, since `world.make` can put a new controller in place during a test.
    // Do not keep the reference across such a call.
    DictationController& controller() { return *world.controller; }
    // Gives the case alone, without its message. Tests that care about the text shown compare
    // `controller().state()` with `State::makeError` instead.
    State::Case state() { return controller().state().value(); }

    // Draining runs the queued work but lets no time pass, so the result depends on the script:
    // `listening` when nothing holds the start, `starting` when `startWaits` or `formatWaits`
    // does.
    void press()
    {
        controller().startButtonRecording();
        drain();
    }
    // By the time this returns, a finish that nothing holds up has run to its end and the state is
    // idle again. A test that wants to see `finishing` calls `stopButtonRecording` itself or sets
    // `finishWaits`.
    void release()
    {
        controller().stopButtonRecording();
        drain();
    }
    // Press, let the engine and the microphone start: listening.
    void listen()
    {
        // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
        // function that returns void.
        press();
        ASSERT_EQ(state(), State::listening);
    }
    // Read anew from the store on each call, in the order the runs were recorded: an older
    // dictation that ends its clean-up first comes first.
    QList<DictationRun> history() { return RunLog::load(); }
    const Strings strings() { return Settings::shared().strings(); }

    test::LogCapture logs;
    test::DictationWorld world{clock};
};

TEST_F(DictationControllerTest, aHoldCarriesAudioToTheEngineAndTheFinishedTextIntoTheFocusedApplication)
{
    // The spaces and the line break show where trimming happens: the transcript carries them as
    // they came, while the formatter gets the text without them.
    world.script.finalText = QStringLiteral("  hello there world \n");
    // The second text is what is heard, the first what replaces it. The formatter below still gets
    // "world" and the inserted text has "World", so the dictionary is applied after the clean-up.
    DictionaryStore::shared().add(DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("World"),
                                                  QStringLiteral("world")));
    press();
    EXPECT_EQ(state(), State::listening);
    EXPECT_EQ(world.sounds.played, QStringList{QStringLiteral("Tink")});
    EXPECT_EQ(world.output->device(test::DictationWorld::kSpeakers).level, 0.0f) << "other audio not silenced";
    EXPECT_EQ(world.capture->source, QStringLiteral("builtin-mic"));
    EXPECT_EQ(world.capture->format, world.script.format);

    // The marker tags a chunk of audio, so that the log can tell which chunks reached the engine
    // and in what order.
    for (int marker = 1; marker <= 3; ++marker)
        world.deliver(marker);
    world.engine().say(QStringLiteral("hello"));
    drain();
    EXPECT_EQ(controller().transcript(), QStringLiteral("hello"));
    EXPECT_GT(controller().level(), 0.0f);

    // These two seconds are the whole hold, hence `audioSeconds` 2.0 below. No time passes after
    // the release, hence `processSeconds` 0.0.
    advance(2s);
    // From here the log holds only what the release brings about. That is also why `fedMarkers`
    // gives just "4" at the end, though chunks 1 to 3 were delivered before.
    world.log->clear();
    world.deliver(4); // still queued when the key goes up
    // Called without the drain of `release()`, because the next checks look at what changes at
    // once, before a queued task has run.
    controller().stopButtonRecording();
    EXPECT_EQ(state(), State::finishing);
    EXPECT_EQ(controller().level(), 0.0f);
    EXPECT_FALSE(world.capture->running()) << "the microphone keeps recording after the release";
    drain();

    // The order is the contract. Waiting audio is fed before the engine is finished, so the last
    // words are not cut off. The run is recorded while there are 0 insertions, so the history has
    // the text even if inserting it goes wrong. The end sound follows the insertion, and the
    // transcript is cleared last.
    EXPECT_EQ(world.log->events(),
              (QStringList{QStringLiteral("feed 4"), QStringLiteral("finish"),
                           QStringLiteral("transcript   hello there world \n"),
                           QStringLiteral("format hello there world"), QStringLiteral("recorded after 0 insertions"),
                           QStringLiteral("sound Pop after 1 insertions"), QStringLiteral("transcript ")}));
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("hello there World [clean]")});
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(controller().transcript(), QString());

    const QList<DictationRun> runs = history();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].text, QStringLiteral("hello there World [clean]"));
    EXPECT_EQ(runs[0].engine, QStringLiteral("Nemotron (streaming)"));
    EXPECT_DOUBLE_EQ(runs[0].audioSeconds, 2.0);
    EXPECT_DOUBLE_EQ(runs[0].processSeconds, 0.0);
    ASSERT_TRUE(runs[0].corrections.has_value());
    EXPECT_EQ(runs[0].corrections->size(), 1);
    EXPECT_TRUE(logs.lines().contains(QStringLiteral("speech info: dictionary · 1 correction(s) applied")));
    EXPECT_EQ(world.fedMarkers(), QStringList{QStringLiteral("4")});
}

TEST_F(DictationControllerTest, theHistoryTimesCoverTheHoldAndTheFinishingUpToTheRecording)
{
    // The engine's start hangs until `releaseStart`, which puts 1.5 s of start-up inside the hold.
    world.script.startWaits = true;
    // The formatter waits at its gate for a text containing this word, so the test decides how
    // long the clean-up lasts.
    world.formatter->slowFor = QStringLiteral("slow");
    press();
    advance(1500ms); // the engine takes long to start: still part of the hold
    world.engine().releaseStart();
    drain();
    ASSERT_EQ(state(), State::listening);
    world.engine().say(QStringLiteral("slow words"));
    advance(500ms);
    release();
    advance(250ms); // the clean-up takes its time
    world.formatter->gate.resolve();
    drain();

    const QList<DictationRun> runs = history();
    ASSERT_EQ(runs.size(), 1);
    // The hold runs from the press to the release: 1500 ms of engine start plus 500 ms of
    // listening make 2.0 s. The 250 ms of clean-up after the release make the 0.25 s of
    // processing.
    EXPECT_DOUBLE_EQ(runs[0].audioSeconds, 2.0);
    EXPECT_DOUBLE_EQ(runs[0].processSeconds, 0.25);
    // The run is dated at the release, not at the recording: the wall clock has moved on 250 ms
    // since then, so those are taken off. Both sides are compared in whole milliseconds.
    EXPECT_EQ(runs[0].date.toMSecsSinceEpoch(),
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  (clock.wallNow() - 250ms).time_since_epoch()).count());
}

TEST_F(DictationControllerTest, aPressAsksForTheMicrophoneOrRefusesWithoutIt)
{
    struct Case {
        const char* name;
        MicrophoneAuthorization status;
        QString message;
        // How often the press may ask the system for access: once when the user was never asked,
        // not at all when the answer is already known to be no.
        int requests;
    };
    const Case cases[] = {
        {"never asked", MicrophoneAuthorization::notDetermined, strings().errors.microphoneNotAsked, 1},
        {"denied", MicrophoneAuthorization::denied, strings().errors.microphoneOff, 0},
        {"restricted", MicrophoneAuthorization::restricted, strings().errors.microphoneOff, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one world, so the count starts again from zero for each. The engines and
        // the output writes are not reset: they have to stay empty over the whole loop.
        world.hardware.accessRequests = 0;
        world.hardware.authorization = c.status;
        world.authorization = c.status;
        press();
        EXPECT_EQ(controller().state(), State::makeError(c.message));
        EXPECT_EQ(world.hardware.accessRequests, c.requests);
        EXPECT_TRUE(world.engines.empty()) << "an engine was made without the microphone";
        EXPECT_TRUE(world.output->writes.empty()) << "other audio was silenced without the microphone";

        // While the message shows, a press does nothing; 3 seconds on the state is idle again.
        world.authorization = MicrophoneAuthorization::authorized;
        // Access is already granted at this point, so this press would start a dictation if the
        // shown error did not hold it back.
        press();
        EXPECT_EQ(controller().state(), State::makeError(c.message));
        // Stops one millisecond short of the limit and then takes that last one, which pins the
        // reset to exactly 3 seconds.
        advance(3s - 1ms);
        EXPECT_EQ(state(), State::error);
        advance(1ms);
        EXPECT_EQ(state(), State::idle);
    }
    // With access granted and the last error gone, the same controller dictates: the refusals left
    // nothing behind that blocks a later press.
    press();
    EXPECT_EQ(state(), State::listening);
}

struct StartFailure {
    // Also becomes the last part of the test's name, where GoogleTest takes letters, digits and
    // underscores but no spaces.
    const char* name;
    std::function<void(test::DictationWorld&)> arrange;
    // A function and not a text, because the table is built before a fixture has set up the
    // settings the strings come from. It is called inside the test, after `arrange`.
    std::function<QString()> message;
    const char* logged; // the line logged before the message, for errors of other kinds
};
// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const StartFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

class StartFailureTest : public DictationControllerTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, showsItsMessageGivesTheAudioBackAndFinishesTheEngine)
{
    const StartFailure& c = GetParam();
    c.arrange(world);
    const QString message = c.message();
    press();

    EXPECT_EQ(controller().state(), State::makeError(message));
    // In each of these cases the engine was made before the start failed, so it has to be
    // finished, and exactly once, though no audio ever reached it.
    ASSERT_EQ(world.engines.size(), 1u);
    EXPECT_EQ(world.engine().finishes(), 1) << "the engine that failed to start was not finished";
    EXPECT_FALSE(world.capture->running());
    // The output comes back through a fade made of short sleeps, so time has to pass in small
    // steps before the level is 0.8 again.
    settle(1s);
    EXPECT_EQ(world.output->device(test::DictationWorld::kSpeakers).level, 0.8f) << "audio not given back";
    const QStringList lines = logs.lines();
    const QString shown = QStringLiteral("app error: ") + message;
    ASSERT_TRUE(lines.contains(shown)) << lines.join(u'\n').toStdString();
    // An error of the transcription's own kind is shown in its own words and logged once. Any
    // other error shows the general message, so its real text is logged as well, and must come
    // first.
    if (c.logged) {
        const QString logged = QString::fromUtf8(c.logged);
        ASSERT_TRUE(lines.contains(logged)) << lines.join(u'\n').toStdString();
        EXPECT_LT(lines.indexOf(logged), lines.indexOf(shown));
    }
    // Together with the second spent on the fade this makes the 3 seconds an error is shown.
    advance(2s);
    EXPECT_EQ(state(), State::idle);
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(history().isEmpty());
    // The start sound belongs to `listening`, which none of these cases reaches.
    EXPECT_FALSE(world.sounds.played.contains(QStringLiteral("Tink")));
}

INSTANTIATE_TEST_SUITE_P(
    DictationController, StartFailureTest,
    testing::Values(
        StartFailure{"engineUnavailable",
                     [](test::DictationWorld& w) {
                         // The text given to the error is the text the user sees, in contrast to
                         // the next case, whose error is not a `TranscriptionError`.
                         w.script.startError = std::make_exception_ptr(
                             TranscriptionError::engineUnavailable(QStringLiteral("The model is still downloading.")));
                     },
                     [] { return QStringLiteral("The model is still downloading."); }, nullptr},
        StartFailure{"engineFailsOtherwise",
                     [](test::DictationWorld& w) {
                         // A plain `runtime_error` stands for an unexpected failure: "decoder
                         // exploded" goes to the log only, and the general failure message goes to
                         // the screen.
                         w.script.startError = std::make_exception_ptr(std::runtime_error("decoder exploded"));
                     },
                     [] { return Settings::shared().strings().errors.dictationFailed; },
                     "app error: decoder exploded"},
        StartFailure{"noFormat", [](test::DictationWorld& w) { w.script.format.reset(); },
                     [] { return TranscriptionError::noAudioFormat().errorDescription(); }, nullptr},
        StartFailure{"noMicrophone",
                     [](test::DictationWorld& w) {
                         // Both the list and the default are emptied, so that there is neither a
                         // source to pick nor one to fall back on.
                         w.hardware.sourceList.clear();
                         w.hardware.defaultSource.reset();
                     },
                     [] { return TranscriptionError::noMicrophone().errorDescription(); }, nullptr},
        StartFailure{"microphoneRefused",
                     [](test::DictationWorld& w) { w.capture->start = test::FakeCaptureSession::Start::fails; },
                     [] { return Settings::shared().strings().errors.dictationFailed; },
                     "app error: Device or resource busy"}),
    [](const testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

// An engine that throws where it must not: the factory, or a call whose contract says it
// never throws. Each case brings the dictation to the step where the throw happens.
struct EngineThrow {
    const char* name;
    // Puts the given exception into the hook of the call that is to throw. It runs before the
    // press, so the factory and the format call can already meet it.
    std::function<void(test::DictationWorld&, std::exception_ptr)> arrange;
    // Takes the dictation on from the press to the throwing call. The drain is handed in because
    // the table's functions stand outside the fixture. Cases that throw during the start-up have
    // nothing to do here.
    std::function<void(test::DictationWorld&, const std::function<void()>& drain)> reach;
};
void PrintTo(const EngineThrow& engineThrow, std::ostream* out)
{
    *out << engineThrow.name;
}

class EngineThrowTest : public DictationControllerTest, public testing::WithParamInterface<EngineThrow> {};

TEST_P(EngineThrowTest, failsTheDictationGivesTheAudioBackAndReturnsToIdle)
{
    const EngineThrow& c = GetParam();
    c.arrange(world, std::make_exception_ptr(std::runtime_error("engine broke its word")));
    // Not `press()`: each case decides for itself when the queued work runs, and the drain after
    // `reach` takes care of the rest.
    controller().startButtonRecording();
    c.reach(world, [this] { drain(); });
    drain();

    EXPECT_EQ(controller().state(), State::makeError(strings().errors.dictationFailed));
    EXPECT_TRUE(logs.lines().contains(QStringLiteral("app error: engine broke its word")));
    // The pointer is tested first, so that a dictation that failed before there was a capture
    // passes too.
    EXPECT_FALSE(world.capture && world.capture->running()) << "the microphone still records";
    settle(1s);
    EXPECT_EQ(world.output->device(test::DictationWorld::kSpeakers).level, 0.8f) << "audio not given back";
    // The second half of the 3 seconds of error: 1 s for the fade above, 2 s here.
    settle(2s);
    EXPECT_EQ(state(), State::idle);
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(history().isEmpty());

    // The next dictation runs normally.
    world.script = {};
    // The script was just replaced by a fresh one, so the throwing hooks in it are gone and the
    // new engine behaves. The same controller has to go on working after the failure.
    world.script.finalText = QStringLiteral("next");
    listen();
    world.deliver(3);
    release();
    EXPECT_EQ(state(), State::idle);
    // The last engine and not the first, since the failed dictation may or may not have left an
    // engine in the list.
    EXPECT_EQ(world.lastEngine().feeds(), 1);
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("next [clean]")});
}

INSTANTIATE_TEST_SUITE_P(
    DictationController, EngineThrowTest,
    testing::Values(
        EngineThrow{"factory", [](test::DictationWorld& w, std::exception_ptr e) { w.factoryThrows = e; },
                    [](test::DictationWorld&, const std::function<void()>&) {}},
        EngineThrow{"preferredInputFormat",
                    [](test::DictationWorld& w, std::exception_ptr e) { w.script.formatThrows = e; },
                    [](test::DictationWorld&, const std::function<void()>&) {}},
        EngineThrow{"feed", [](test::DictationWorld& w, std::exception_ptr e) { w.script.feedThrows = e; },
                    [](test::DictationWorld& w, const std::function<void()>& drainMain) {
                        // The drain brings the dictation to listening first. The chunk then gives
                        // the feed task something to pass on, and that call throws.
                        drainMain();
                        w.deliver(1);
                    }},
        EngineThrow{"finishAtTheRelease",
                    [](test::DictationWorld& w, std::exception_ptr e) {
                        // The final text is set as well, so that the check for no insertions means
                        // something: words were there, and a failed finish must not let them
                        // through.
                        w.script.finishThrows = e;
                        w.script.finalText = QStringLiteral("lost words");
                    },
                    [](test::DictationWorld& w, const std::function<void()>& drainMain) {
                        drainMain();
                        w.deliver(1);
                        w.engine().say(QStringLiteral("lost"));
                        // Left undrained, so that the finish and its exception run in the drain
                        // that follows `reach`.
                        w.controller->stopButtonRecording();
                    }},
        EngineThrow{"finishOfAStartOvertakenByTheRelease",
                    [](test::DictationWorld& w, std::exception_ptr e) {
                        // The release comes while the engine's start still waits, so the finish
                        // that throws belongs to a dictation that never listened. The start is let
                        // go only afterwards, to bring the overtaken start task to its end too.
                        w.script.finishThrows = e;
                        w.script.startWaits = true;
                    },
                    [](test::DictationWorld& w, const std::function<void()>& drainMain) {
                        drainMain();
                        w.controller->stopButtonRecording();
                        drainMain();
                        w.engine().releaseStart();
                    }}),
    [](const testing::TestParamInfo<EngineThrow>& info) { return std::string(info.param.name); });

TEST_F(DictationControllerTest, aRecognitionErrorWhileListeningEndsTheDictationWithItsTextKept)
{
    listen();
    world.deliver(1);
    world.engine().say(QStringLiteral("half a sent"));
    drain();
    // The failure comes through the engine's stream of results, not from a call the controller
    // makes, and arrives with the key still held.
    world.engine().failStream(std::make_exception_ptr(TranscriptionError::noMicrophone()));
    drain();

    EXPECT_EQ(controller().state(), State::makeError(TranscriptionError::noMicrophone().errorDescription()));
    // The words heard so far stay on display next to the error. They are neither inserted nor
    // recorded, as the checks after the 3 seconds show.
    EXPECT_EQ(controller().transcript(), QStringLiteral("half a sent"));
    EXPECT_EQ(controller().level(), 0.0f);
    EXPECT_FALSE(world.capture->running());
    EXPECT_EQ(world.engine().finishes(), 1);
    release(); // ignored in error
    advance(3s);
    EXPECT_EQ(state(), State::idle);
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(world.sounds.played, QStringList{QStringLiteral("Tink")});

    // The text stays until the next dictation begins.
    EXPECT_EQ(controller().transcript(), QStringLiteral("half a sent"));
    // The next press is what clears the old words, not the return to idle.
    press();
    EXPECT_EQ(controller().transcript(), QString());
}

TEST_F(DictationControllerTest, aFinishThatFailsShowsTheErrorUntilTheTextItHadIsInserted)
{
    world.script.finishError = std::make_exception_ptr(
        TranscriptionError::modelInstallFailed(QStringLiteral("disk full")));
    // Holds the clean-up back. Without this the drain in `release()` would go through to the
    // insertion, and the error in between could not be seen.
    world.formatter->slowFor = QStringLiteral("kept");
    listen();
    world.engine().say(QStringLiteral("kept words"));
    drain();
    release();

    const State shown = State::makeError(TranscriptionError::modelInstallFailed(QStringLiteral("disk full")).errorDescription());
    EXPECT_EQ(controller().state(), shown) << "the failure during finishing is not shown";
    // The release finishes the engine once and the handling of the failure does so again, so an
    // engine has to bear a second finish.
    EXPECT_EQ(world.engine().finishes(), 2) << "the failure path finishes the engine again";

    // No time passes here: it is the insertion that takes the error down, not its 3 seconds. The
    // text is what was heard before the failure, as no final text was scripted.
    world.formatter->gate.resolve();
    drain();
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("kept words [clean]")});
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(world.sounds.played, (QStringList{QStringLiteral("Tink"), QStringLiteral("Pop")}));
}

// A paste whose keystroke could not be made (another program held the keyboard) inserted
// nothing: the capsule says the dictation failed, for as long as any failure shows, while the
// text stays in the history. A paste that went out shows nothing.
TEST_F(DictationControllerTest, aPasteThatCouldNotBeMadeShowsTheFailureAndTheTextStaysInTheHistory)
{
    // One world serves both rounds, so the refused paste comes after one that worked and the
    // history is emptied before each.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "keystroke refused" : "keystroke made");
        RunLog::clear();
        // Without a focused element the text cannot be written directly and goes in by a paste,
        // whose keystroke the next line allows or refuses.
        world.accessibility.hasFocusedElement = false;
        world.keys.refuses = refused;
        world.script.finalText = QStringLiteral("lost words");
        listen();
        release();
        // Idle in both rounds: the dictation itself is over at the release, and whether the
        // keystroke could be made is known only 40 ms later.
        ASSERT_EQ(state(), State::idle);
        advance(40ms);
        EXPECT_EQ(state(), refused ? State::error : State::idle);
        EXPECT_EQ(controller().state().message(), refused ? strings().errors.dictationFailed : QString());
        // The run was recorded before the insertion was tried, so it is there whether or not the
        // paste worked.
        const QList<DictationRun> runs = history();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs[0].text, QStringLiteral("lost words [clean]"));
        settle(3s);
        EXPECT_EQ(state(), State::idle);
    }
}

// The failure comes 40 ms after the release at the earliest, later when the paste waits for a
// hold of the key: a dictation begun meanwhile keeps its capsule and goes on.
TEST_F(DictationControllerTest, aPasteFailureAfterANewerDictationBeganLeavesThatDictationAlone)
{
    world.accessibility.hasFocusedElement = false;
    world.keys.refuses = true;
    world.script.finalText = QStringLiteral("first words");
    listen();
    release();
    // Begun with no time passed since the release, so the first paste is still under way and its
    // failure falls into this second dictation.
    listen();
    advance(40ms);
    EXPECT_EQ(state(), State::listening);
    EXPECT_TRUE(world.capture->running());
    // Lifted only after the first paste has failed, so the refusal hits the older dictation alone.
    world.keys.refuses = false;
    release();
    // Both texts are kept: a failed paste takes nothing out of the history.
    EXPECT_EQ(history().size(), 2);
}

TEST_F(DictationControllerTest, anEmptyOrBlankTextEndsWithNothingCleanedRecordedInsertedOrPlayed)
{
    // One text is empty from the start, the other only once it is trimmed. Both have to end the
    // same way.
    const QString texts[] = {QString(), QStringLiteral(" \n\t  \n")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        world.script.finalText = text;
        listen();
        release();
        EXPECT_EQ(state(), State::idle);
        EXPECT_EQ(controller().transcript(), QString());
    }
    // The log covers both rounds. The pattern is tied to the start of the line, so only calls of
    // the formatter are counted.
    EXPECT_TRUE(world.log->events().filter(QRegularExpression(QStringLiteral("^format "))).isEmpty());
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(history().isEmpty());
    // One start sound for each of the two dictations and no end sound, since the end sound belongs
    // to an insertion.
    EXPECT_EQ(world.sounds.played, (QStringList{QStringLiteral("Tink"), QStringLiteral("Tink")}));
}

TEST_F(DictationControllerTest, theDictionaryCorrectsWithOrWithoutCleanUpAndOnlyARealCorrectionIsRecorded)
{
    // "cube entities" is what the engine hears, "Kubernetes" what is to be written in its place.
    DictionaryStore::shared().add(
        DictionaryEntry(DictionaryEntry::Kind::correction, QStringLiteral("Kubernetes"), QStringLiteral("cube entities")));
    struct Case {
        bool cleanup;
        const char* heard;
        const char* inserted;
        bool corrected;
    };
    // The third case has spaces around the words and the clean-up off: they are gone from the
    // result, so the trimming does not depend on the formatter. The mark "[clean]" shows where the
    // formatter ran.
    const Case cases[] = {
        {true, "deploy cube entities", "deploy Kubernetes [clean]", true},
        {false, "deploy cube entities", "deploy Kubernetes", true},
        {false, "  plain words ", "plain words", false},
        {true, "plain words", "plain words [clean]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard);
        // History, log and insertions are emptied in each round, so the sizes below speak of one
        // dictation alone.
        RunLog::clear();
        logs.clear();
        world.accessibility.writes.clear();
        Settings::shared().setCleanupEnabled(c.cleanup);
        world.script.finalText = QString::fromUtf8(c.heard);
        listen();
        release();
        EXPECT_EQ(world.accessibility.writes, QStringList{QString::fromUtf8(c.inserted)});
        const QList<DictationRun> runs = history();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs[0].text, QString::fromUtf8(c.inserted));
        // A run without a correction has no list at all, rather than an empty one. The log line is
        // left out in the same way.
        EXPECT_EQ(runs[0].corrections.has_value(), c.corrected);
        EXPECT_EQ(logs.lines().filter(QStringLiteral("correction(s) applied")).size(), c.corrected ? 1 : 0);
    }
}

TEST_F(DictationControllerTest, savingOffInsertsTheTextButRecordsNothing)
{
    // Saving governs the history alone. The text still goes through the clean-up and into the
    // application.
    Settings::shared().setSaveTranscripts(false);
    world.script.finalText = QStringLiteral("private words");
    listen();
    release();
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("private words [clean]")});
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(DictationControllerTest, soundsOffPlaysNothing)
{
    Settings::shared().setSoundEnabled(false);
    world.script.finalText = QStringLiteral("quiet");
    listen();
    release();
    EXPECT_EQ(world.accessibility.writes.size(), 1);
    // Covers both sounds: the one at the start of listening and the one after the insertion.
    EXPECT_TRUE(world.sounds.played.isEmpty());
}

TEST_F(DictationControllerTest, aReleaseDuringTheEngineStartEndsEmptyAndTheEngineIsFinishedByBothTasks)
{
    world.script.startWaits = true;
    press();
    EXPECT_EQ(state(), State::starting);
    // The release does not wait for the engine's start. The finishing task ends the dictation with
    // an empty text while the start call is still open.
    release();
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(world.engine().finishes(), 1);
    EXPECT_EQ(world.capture->starts, 0);

    // Only now does the start task wake up. It finds its dictation gone, finishes the engine once
    // more and must not turn on the microphone. That makes two finishes for one engine.
    world.engine().releaseStart();
    drain();
    EXPECT_EQ(world.engine().finishes(), 2) << "the start task did not finish its engine";
    EXPECT_EQ(world.capture->starts, 0) << "the microphone started for a released key";
    EXPECT_EQ(state(), State::idle);
    EXPECT_TRUE(world.sounds.played.isEmpty());
    EXPECT_TRUE(history().isEmpty());
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
}

TEST_F(DictationControllerTest, aReleaseWhileTheFormatIsAwaitedStartsTheMicrophoneAndTearsDown)
{
    // Here the engine has started and only its audio format is outstanding, which is one step
    // further than a release during the start.
    world.script.formatWaits = true;
    press();
    release();
    EXPECT_EQ(world.engine().finishes(), 1);
    EXPECT_EQ(state(), State::idle);

    world.engine().releaseFormat();
    drain();
    // Unlike a release during the engine's start, this one lets the microphone start once. What
    // counts is that it is stopped again. The stops are checked as at least one, since the number
    // of calls does not matter.
    EXPECT_EQ(world.capture->starts, 1);
    EXPECT_GE(world.capture->stops, 1);
    EXPECT_FALSE(world.capture->running()) << "the torn-down start-up leaves the microphone on";
    EXPECT_EQ(world.engine().finishes(), 2);
    EXPECT_EQ(state(), State::idle);
    EXPECT_TRUE(world.sounds.played.isEmpty());
}

TEST_F(DictationControllerTest, aFormatThatNeverComesLeavesNoTaskBehindOnDeactivation)
{
    world.script.formatWaits = true;
    press();
    release();
    EXPECT_EQ(state(), State::idle);
    // The dictation is over for the user, but the start task still sits in the engine's format
    // call.
    EXPECT_EQ(world.engine().inFlight(), 1);
    // The state is idle already, yet deactivating has to reach that older task: cancelling only
    // when a dictation is active would leave the call waiting.
    controller().deactivate();
    drain();
    EXPECT_EQ(world.engine().inFlight(), 0);
    EXPECT_EQ(world.capture->starts, 0);
}

TEST_F(DictationControllerTest, aRecordOrStopButtonOutsideItsStatesDoesNothing)
{
    // Stop while idle.
    QSignalSpy changes(&controller(), &DictationController::stateChanged);
    // The spy was set up just before, so even a signal that reports the same state again would be
    // counted.
    release();
    EXPECT_EQ(changes.count(), 0);

    // Record in every active state and in error.
    world.script.startWaits = true;
    // Together with `startWaits` this makes the dictation stop in `starting` and again in
    // `finishing`, so that a press can be tried in each.
    world.script.finishWaits = true;
    press();
    ASSERT_EQ(state(), State::starting);
    press();
    // The number of engines tells whether a press was taken: each accepted one makes an engine, so
    // it stays at 1 throughout.
    EXPECT_EQ(world.engines.size(), 1u);
    world.engine().releaseStart();
    drain();
    ASSERT_EQ(state(), State::listening);
    press();
    EXPECT_EQ(world.engines.size(), 1u);
    release();
    ASSERT_EQ(state(), State::finishing);
    press();
    release(); // a second release is ignored too
    EXPECT_EQ(world.engines.size(), 1u);
    EXPECT_EQ(world.engine().finishes(), 1);
    // A stream that fails is the way from `finishing` to `error` here, as the finish itself never
    // returns.
    world.engine().failStream(std::make_exception_ptr(std::runtime_error("lost")));
    drain();
    ASSERT_EQ(state(), State::error);
    press();
    EXPECT_EQ(world.engines.size(), 1u);
}

TEST_F(DictationControllerTest, aMissingMicrophoneRecordsThroughTheSystemOneForThatDictationOnly)
{
    world.microphone = MicrophoneChoice::missing;
    listen();
    // The choice names a device that is not connected. The dictation goes on with the system's
    // microphone, and the flag and the log line say so.
    EXPECT_TRUE(controller().usingFallbackMicrophone());
    EXPECT_EQ(world.capture->source, QStringLiteral("builtin-mic"));
    EXPECT_TRUE(logs.lines().contains(
        QStringLiteral("audio info: chosen microphone is not connected - recording through the system one")));
    release();

    logs.clear();
    // Set up after the first dictation has ended, yet it counts one change: the flag stays on
    // after the release and is taken back when the next dictation finds its microphone.
    QSignalSpy fallback(&controller(), &DictationController::usingFallbackMicrophoneChanged);
    world.microphone = MicrophoneChoice::makeDevice(test::DictationWorld::kChosenMicrophone);
    listen();
    EXPECT_FALSE(controller().usingFallbackMicrophone());
    EXPECT_EQ(fallback.count(), 1);
    EXPECT_EQ(world.capture->source, QStringLiteral("usb-mic"));
    EXPECT_TRUE(logs.lines().filter(QStringLiteral("not connected")).isEmpty());
}

TEST_F(DictationControllerTest, anEngineBehindByMoreThanTheBufferLosesTheOldestWaitingAudio)
{
    // The engine holds on to each chunk until `releaseFeeds`, which makes it the slow side.
    world.script.feedWaits = true;
    world.script.finalText = QStringLiteral("done");
    listen();
    for (int marker = 1; marker <= 100; ++marker) {
        world.deliver(marker);
        // Drained once only. Chunk 1 leaves the buffer for the engine, and the other 99 pile up
        // behind it.
        if (marker == 1)
            drain(); // the feed task takes the first chunk and the engine stays busy with it
    }
    world.engine().releaseFeeds();
    release();

    QStringList expected{QStringLiteral("1")};
    // Of the waiting chunks 2 to 100 the buffer keeps the newest 64, that is 37 to 100, and drops
    // the 35 oldest, 2 to 36. Chunk 1 was already with the engine and is not affected.
    for (int marker = 37; marker <= 100; ++marker)
        expected << QString::number(marker);
    EXPECT_EQ(world.fedMarkers(), expected);
    const QStringList events = world.log->events();
    // What the buffer kept is fed to the end before the engine is finished, even though the
    // release came while it was behind.
    EXPECT_LT(events.indexOf(QStringLiteral("feed 100")), events.indexOf(QStringLiteral("finish")));
    EXPECT_EQ(world.accessibility.writes.size(), 1);
}

TEST_F(DictationControllerTest, theLevelMovesAThirdOfTheWayAndReportsQueuedBeforeTheReleaseStillArrive)
{
    listen();
    // Each full-scale chunk moves the level by 0.35 of what is left up to 1: 0 goes to 0.35, then
    // 0.35 + 0.65 × 0.35 = 0.5775, then 0.5775 + 0.4225 × 0.35 = 0.725375.
    const float expected[] = {0.35f, 0.5775f, 0.725375f};
    for (const float level : expected) {
        world.deliver(1); // full scale
        drain();
        EXPECT_FLOAT_EQ(controller().level(), level);
    }
    world.deliver(1);
    // Not drained before the release, so the level report of this last chunk is still queued when
    // the level is set to 0.
    controller().stopButtonRecording();
    EXPECT_EQ(controller().level(), 0.0f);
    drain();
    // The queued report is still applied, starting from the 0 set at the release, hence 0.35 and
    // not a step on from 0.725375.
    EXPECT_FLOAT_EQ(controller().level(), 0.35f);
}

struct Interruption {
    const char* name;
    std::function<void(test::DictationWorld&)> arrange;
    // Whether the key goes up before the quit. It does in the cases that are to be interrupted
    // while finishing or cleaning up.
    bool release;
};
void PrintTo(const Interruption& interruption, std::ostream* out)
{
    *out << interruption.name;
}

class DeactivationTest : public DictationControllerTest, public testing::WithParamInterface<Interruption> {};

TEST_P(DeactivationTest, endsTheDictationAndLeavesNoTaskBehind)
{
    const Interruption& c = GetParam();
    // Arms the key tap, so that the check for live taps further down has something to find if the
    // deactivation forgets it.
    ASSERT_TRUE(controller().activate());
    c.arrange(world);
    press();
    // Only the cases that get as far as listening take audio and words. A start that hangs stays
    // in `starting`, and a refused microphone makes no engine.
    if (!world.engines.empty() && state() == State::listening) {
        world.deliver(1);
        world.deliver(2);
        world.engine().say(QStringLiteral("some words"));
        drain();
    }
    if (c.release)
        release();
    // Makes sure that the case really stands in the middle of something. An idle controller would
    // pass the checks below without proving anything.
    ASSERT_NE(state(), State::idle);

    TaskHandle<void> quit = controller().deactivate();
    // The state is idle as soon as the call returns. The rest of the shutdown runs in tasks, and
    // the handle tells when they are through.
    EXPECT_EQ(state(), State::idle);
    drain();
    EXPECT_TRUE(quit.isFinished());
    // For example the 3 seconds of a shown error, or the time limits of a running dictation: a
    // sleep left in the clock would keep its task waiting after the shutdown.
    EXPECT_EQ(clock.pendingTimers(), 0u) << "a sleep outlived the deactivation";
    EXPECT_EQ(executor.pending(), 0u);
    for (const auto& engine : world.engines)
        EXPECT_EQ(engine->inFlight(), 0) << "a call of the engine still waits";
    EXPECT_EQ(world.taps.liveTaps(), 0) << "the key tap is still armed";
    EXPECT_FALSE(world.capture->running());
    // No time has passed since the deactivation, so the level is put back at once and not by a
    // fade.
    EXPECT_EQ(world.output->device(test::DictationWorld::kSpeakers).level, 0.8f);
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(history().isEmpty());
    EXPECT_FALSE(world.sounds.played.contains(QStringLiteral("Pop")));
}

INSTANTIATE_TEST_SUITE_P(
    DictationController, DeactivationTest,
    testing::Values(
        Interruption{"engineStarting", [](test::DictationWorld& w) { w.script.startWaits = true; }, false},
        Interruption{"formatAwaited", [](test::DictationWorld& w) { w.script.formatWaits = true; }, false},
        Interruption{"listeningWithTheEngineBusy", [](test::DictationWorld& w) { w.script.feedWaits = true; }, false},
        Interruption{"finishSlow", [](test::DictationWorld& w) { w.script.finishWaits = true; }, true},
        Interruption{"cleanUpSlow", [](test::DictationWorld& w) { w.formatter->slowFor = QStringLiteral("words"); },
                     true},
        Interruption{"errorShown", [](test::DictationWorld& w) { w.authorization = MicrophoneAuthorization::denied; },
                     false}),
    [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

TEST_F(DictationControllerTest, quittingDuringAHoldGivesTheLevelBackAtOnce)
{
    listen();
    EXPECT_EQ(world.output->device(test::DictationWorld::kSpeakers).level, 0.0f);
    controller().deactivate();
    drain(); // no time passes: no fade
    EXPECT_EQ(world.output->device(test::DictationWorld::kSpeakers).level, 0.8f);
    // The stored level is what `recoverDuckedAudio` goes by, so it has to be gone once the level
    // is back. Otherwise it would be applied again later.
    EXPECT_FALSE(world.defaults.object(OutputDucker::Keys::duckedVolume()).has_value());
}

TEST_F(DictationControllerTest, cancellingWhileIdleStopsTheAudioButNotifiesNobody)
{
    QSignalSpy states(&controller(), &DictationController::stateChanged);
    QSignalSpy transcripts(&controller(), &DictationController::transcriptChanged);
    QSignalSpy levels(&controller(), &DictationController::levelChanged);
    controller().deactivate();
    drain();
    // There was no state, transcript or level to change, so none of the three signals may be sent.
    EXPECT_EQ(states.count() + transcripts.count() + levels.count(), 0);
}

TEST_F(DictationControllerTest, cancellingWhileListeningInsertsRecordsAndPlaysNothing)
{
    listen();
    world.engine().say(QStringLiteral("never sent"));
    drain();
    // Set up once the dictation is listening, so the one change it counts is the step to idle.
    QSignalSpy states(&controller(), &DictationController::stateChanged);
    controller().deactivate();
    // Checked before the drain: the state and the transcript are cleared within the call, while
    // the engine is finished by a task that still has to run.
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(states.count(), 1);
    EXPECT_EQ(controller().transcript(), QString());
    drain();
    EXPECT_EQ(world.engine().finishes(), 1) << "the abandoned engine was not finished";
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(world.sounds.played, QStringList{QStringLiteral("Tink")});
}

TEST_F(DictationControllerTest, theKeyDrivesTheDictationAndAReloadKeepsItRunning)
{
    const qint64 option = PushToTalkKey(PushToTalkKey::rightOption).keyCode();
    const quint64 held = PushToTalkKey(PushToTalkKey::rightOption).flag() | 0x80000;
    // Without the permission the tap cannot be made and `activate` reports it. A later call on the
    // same controller succeeds and leaves one tap, not two.
    world.taps.permitted = false;
    EXPECT_FALSE(controller().activate());
    world.taps.permitted = true;
    EXPECT_TRUE(controller().activate());
    EXPECT_EQ(world.taps.liveTaps(), 1);

    world.taps.send(TapEventType::flagsChanged, option, held);
    drain();
    // A dictation begun with the key stays hidden until the chord window is over, unlike one begun
    // with the button.
    advance(DictationController::kChordWindow);
    ASSERT_EQ(state(), State::listening);
    world.engine().say(QStringLiteral("by key"));

    // The new key takes effect only with `reloadHotkey`, which swaps the tap while the dictation
    // runs on.
    Settings::shared().setPushToTalkKey(PushToTalkKey::rightCommand);
    EXPECT_TRUE(controller().reloadHotkey());
    drain();
    EXPECT_EQ(state(), State::listening) << "re-arming the key ended the dictation";
    world.taps.send(TapEventType::flagsChanged, option, 0); // the old key's release is no longer heard
    drain();
    EXPECT_EQ(state(), State::listening);

    const PushToTalkKey command(PushToTalkKey::rightCommand);
    // The new key takes over the running dictation: pressing it starts no second one, and letting
    // it go ends the first and inserts its text.
    world.taps.send(TapEventType::flagsChanged, command.keyCode(), command.flag() | 0x100000);
    drain();
    world.taps.send(TapEventType::flagsChanged, command.keyCode(), 0);
    drain();
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("by key [clean]")});
}

// The push-to-talk key as the tap reports it: held, released, and another key during the hold.
class KeyDictationTest : public DictationControllerTest {
protected:
    // EXPECT and not ASSERT, because a constructor cannot return early the way ASSERT needs.
    KeyDictationTest() { EXPECT_TRUE(controller().activate()); }

    void keyDown()
    {
        world.taps.send(TapEventType::flagsChanged, m_key.keyCode(), m_key.flag() | 0x80000);
        drain();
    }
    void keyUp()
    {
        // The same event type as the press. The missing flag is what tells a release from a press.
        world.taps.send(TapEventType::flagsChanged, m_key.keyCode(), 0);
        drain();
    }
    // An ordinary key goes down while the flag of the held key is still set, which is what makes
    // the hold a chord.
    void otherKey()
    {
        world.taps.send(TapEventType::keyDown, 0, m_key.flag() | 0x80000);
        drain();
    }
    std::optional<float> speakers() { return world.output->device(test::DictationWorld::kSpeakers).level; }
    // Looks for the text anywhere in a line, whereas `logs.lines().contains` in other tests wants
    // the whole line.
    bool logged(const QString& text) { return logs.lines().filter(text).size() > 0; }

private:
    // These tests do not set the push-to-talk key, so this has to be the one the settings start
    // out with.
    const PushToTalkKey m_key{PushToTalkKey::rightOption};
};

// A key held alone shows itself once the chord window has passed; the audio from the press
// on is the dictation's all the same.
TEST_F(KeyDictationTest, aHoldAloneShowsItselfAfterTheWindowWithNothingLostFromThePress)
{
    keyDown();
    // The microphone and the engine run from the press on. Only what can be seen and heard waits
    // for the window: state, transcript, output level and start sound.
    ASSERT_TRUE(world.capture->running()) << "the microphone waits for the window";
    world.deliver(1);
    world.engine().say(QStringLiteral("from the"));
    drain();
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(controller().transcript(), QString());
    EXPECT_EQ(speakers(), 0.8f);
    EXPECT_TRUE(world.sounds.played.isEmpty());

    advance(DictationController::kChordWindow);
    EXPECT_EQ(state(), State::listening);
    // The words that came during the window show up together with the state. They were held back,
    // not thrown away.
    EXPECT_EQ(controller().transcript(), QStringLiteral("from the"));
    EXPECT_EQ(speakers(), 0.0f);
    EXPECT_EQ(world.sounds.played, QStringList{QStringLiteral("Tink")});

    world.deliver(2);
    // Each text from the engine replaces the one before, so the result is "from the press" and not
    // both joined together.
    world.engine().say(QStringLiteral("from the press"));
    advance(1s);
    keyUp();
    EXPECT_EQ(world.fedMarkers(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("from the press [clean]")});
    ASSERT_EQ(history().size(), 1);
    // One second was let pass after the window ended, so only a hold counted from the press comes
    // out longer than 1.0.
    EXPECT_GT(history()[0].audioSeconds, 1.0) << "the hold is timed from the press";
}

// Released before the window ends: a short dictation, inserted, with no dip of the output.
TEST_F(KeyDictationTest, aReleaseWithinTheWindowStillDictates)
{
    QSignalSpy states(&controller(), &DictationController::stateChanged);
    keyDown();
    world.deliver(1);
    world.engine().say(QStringLiteral("quick"));
    advance(DictationController::kChordWindow / 2);
    // Letting go before the window ends settles that it was no chord, and the dictation is
    // finished with the audio it has.
    keyUp();
    settle(1s);
    EXPECT_EQ(world.fedMarkers(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("quick [clean]")});
    EXPECT_EQ(history().size(), 1);
    EXPECT_FALSE(logged(QStringLiteral("output ducked")));
    // The end sound alone: listening was never shown, so its start sound is left out and the
    // output is not lowered either.
    EXPECT_EQ(world.sounds.played, QStringList{QStringLiteral("Pop")});
    EXPECT_GT(states.count(), 0) << "the capsule never showed the dictation";
    EXPECT_EQ(state(), State::idle);
}

// Another key during the hold makes it a typing chord, whenever it comes: nothing is inserted
// or recorded and the output ends where it was. Within the window nobody ever sees it.
struct ChordCase {
    const char* name;
    Duration after; // from the press
    // Whether the window has run out before the other key comes, so that the dictation was already
    // visible and has to be taken back.
    bool shownFirst;
};

void PrintTo(const ChordCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChordTest : public KeyDictationTest, public testing::WithParamInterface<ChordCase> {};

TEST_P(ChordTest, aHoldWithAnotherKeyIsNotADictation)
{
    const ChordCase& c = GetParam();
    // The spies are there before the key goes down, so they see everything the hold sends out.
    QSignalSpy states(&controller(), &DictationController::stateChanged);
    QSignalSpy transcripts(&controller(), &DictationController::transcriptChanged);
    QSignalSpy levels(&controller(), &DictationController::levelChanged);
    keyDown();
    world.deliver(1);
    world.engine().say(QStringLiteral("typed"));
    advance(c.after);
    EXPECT_EQ(state() != State::idle, c.shownFirst);

    otherKey();
    EXPECT_EQ(state(), State::idle);
    // The other key ends the recording at once, with the push-to-talk key still down.
    EXPECT_FALSE(world.capture->running()) << "the microphone outlived the chord";
    // Further typing during the same hold, and the release after it, must not start or finish
    // anything.
    otherKey();
    advance(100ms);
    keyUp();
    settle(2s);
    EXPECT_EQ(state(), State::idle);
    EXPECT_TRUE(world.accessibility.writes.isEmpty());
    EXPECT_TRUE(history().isEmpty());
    EXPECT_FALSE(world.sounds.played.contains(QStringLiteral("Pop")));
    EXPECT_EQ(speakers(), 0.8f);
    EXPECT_TRUE(logged(QStringLiteral("another key pressed during the hold")));
    if (!c.shownFirst) {
        EXPECT_TRUE(world.sounds.played.isEmpty());
        EXPECT_FALSE(logged(QStringLiteral("output ducked")));
        // Within the window the hold leaves no trace for observers, not even a change that is
        // taken back again. After the window changes were bound to be seen, so there only the end
        // result is checked.
        EXPECT_EQ(states.count() + transcripts.count() + levels.count(), 0) << "observers saw the chord";
    }

    // The next plain hold dictates as usual.
    keyDown();
    advance(DictationController::kChordWindow);
    EXPECT_EQ(state(), State::listening);
    // The chord left an engine of its own behind, so the words go to the newest one.
    world.lastEngine().say(QStringLiteral("spoken"));
    keyUp();
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("spoken [clean]")});
}

// Half a window falls before its end and three windows well after it. Both follow the constant, so
// the cases still fit if its length changes.
INSTANTIATE_TEST_SUITE_P(DictationController, ChordTest,
                         testing::Values(ChordCase{"withinTheWindow", DictationController::kChordWindow / 2, false},
                                         ChordCase{"afterTheWindow", DictationController::kChordWindow * 3, true}),
                         [](const testing::TestParamInfo<ChordCase>& info) { return std::string(info.param.name); });

// A microphone that cannot be used is told about once the key was held alone, never for a chord.
TEST_F(KeyDictationTest, aRefusalShowsOnlyForAHoldAlone)
{
    world.authorization = MicrophoneAuthorization::denied;
    keyDown();
    // The refusal is known at the press but is held back, as the hold may still turn into a chord.
    EXPECT_EQ(state(), State::idle);
    otherKey();
    keyUp();
    settle(4s);
    EXPECT_EQ(state(), State::idle);

    QSignalSpy states(&controller(), &DictationController::stateChanged);
    keyDown();
    // No other key came this time, so the refusal shows as soon as the window is over.
    advance(DictationController::kChordWindow);
    EXPECT_EQ(state(), State::error);
    EXPECT_EQ(controller().state().message(), strings().errors.microphoneOff);
}

TEST_F(DictationControllerTest, anOlderFinishingTaskRecordsItsOwnTextAndLeavesTheNewerDictationAlone)
{
    // First dictation: its finish fails, so the error shows while its clean-up is slow.
    world.script.finishError = std::make_exception_ptr(std::runtime_error("final pass failed"));
    // Matches only the first dictation's words, so the second one's clean-up does not wait at the
    // gate.
    world.formatter->slowFor = QStringLiteral("first");
    listen();
    world.engine(0).say(QStringLiteral("first words"));
    // The first hold lasts this one second, which its run must still say although it is recorded
    // during the second dictation.
    advance(1s);
    release();
    ASSERT_EQ(state(), State::error);

    // The error reset returns to idle while the first clean-up still waits.
    advance(3s);
    // The error's 3 seconds are over but the first finishing task is not: idle means that a new
    // press is accepted, not that older work has ended.
    ASSERT_EQ(state(), State::idle);
    world.script.finishError = nullptr;
    world.script.finalText = QStringLiteral("second words");
    listen();
    world.engine(1).say(QStringLiteral("second"));
    drain();
    world.deliver(1);
    drain();

    // The first clean-up ends while the second dictation listens.
    world.formatter->gate.resolve();
    // The older task now inserts and records its text. It must not touch the state, transcript,
    // engine or microphone, which belong to the second dictation by now.
    drain();
    EXPECT_EQ(state(), State::listening) << "the older dictation ended the newer one";
    EXPECT_EQ(controller().transcript(), QStringLiteral("second"));
    EXPECT_EQ(world.engine(1).finishes(), 0) << "the older dictation finished the newer engine";
    EXPECT_TRUE(world.capture->running());
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("first words [clean]")});

    // The newer dictation goes on and ends normally.
    world.deliver(2);
    world.engine(1).say(QStringLiteral("second wor"));
    drain();
    EXPECT_EQ(controller().transcript(), QStringLiteral("second wor"));
    advance(2s);
    release();
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(world.fedMarkers(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(world.accessibility.writes,
              (QStringList{QStringLiteral("first words [clean]"), QStringLiteral("second words [clean]")}));

    const QList<DictationRun> runs = history();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].text, QStringLiteral("first words [clean]"));
    EXPECT_DOUBLE_EQ(runs[0].audioSeconds, 1.0);
    // From the release to the recording: the 3 seconds in which the error was shown and the
    // clean-up waited at its gate. The second run has nothing to wait for and gets 0.0.
    EXPECT_DOUBLE_EQ(runs[0].processSeconds, 3.0);
    EXPECT_EQ(runs[1].text, QStringLiteral("second words [clean]"));
    EXPECT_DOUBLE_EQ(runs[1].audioSeconds, 2.0);
    EXPECT_DOUBLE_EQ(runs[1].processSeconds, 0.0);
}

// Whether the older start task gets a format (else none: a start-up error), and whether the
// newer dictation is still starting its engine when that happens.
class OlderStartTest : public DictationControllerTest, public testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(OlderStartTest, neverStartsOrStopsTheMicrophoneOfANewerDictation)
{
    const auto [olderGetsAFormat, newerStillStarting] = GetParam();
    world.script.formatWaits = true;
    // The older engine will answer with no format, so its start task ends in an error instead of
    // going on to the microphone.
    if (!olderGetsAFormat)
        world.script.format.reset();
    press();
    release();
    ASSERT_EQ(state(), State::idle);

    world.script = {};
    // The script is a fresh one for the second engine. The first keeps waiting for its format,
    // which is what `releaseFormat` lets go below.
    world.script.finalText = QStringLiteral("newer");
    world.script.startWaits = newerStillStarting;
    press();

    // Emptied here, so that a missing-format line found later comes from the older start task.
    logs.clear();
    world.engine(0).releaseFormat();
    drain();
    if (newerStillStarting) {
        // The older task wakes up while the newer one has not reached the microphone yet. It must
        // not start it in the newer one's place.
        EXPECT_EQ(world.capture->starts, 0) << "the older start task started the microphone";
        EXPECT_EQ(state(), State::starting);
        world.engine(1).releaseStart();
        drain();
    }
    EXPECT_EQ(state(), State::listening);
    EXPECT_EQ(world.capture->starts, 1);
    EXPECT_TRUE(world.capture->running()) << "the older start task stopped the newer microphone";
    EXPECT_EQ(world.engine(1).finishes(), 0);
    // At least once, because the release and the start task may each finish the older engine.
    EXPECT_GE(world.engine(0).finishes(), 1);
    if (!olderGetsAFormat) {
        // The older start's error is logged but not shown: the state stays with the newer
        // dictation and is `listening`.
        EXPECT_TRUE(logs.lines().contains(QStringLiteral("app error: ") +
                                          TranscriptionError::noAudioFormat().errorDescription()));
    }

    world.deliver(5);
    release();
    EXPECT_EQ(world.fedMarkers(), QStringList{QStringLiteral("5")}) << "the newer engine missed its audio";
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("newer [clean]")});
}

// Two flags combined give four tests, with names such as "noFormatWhileNewerStarts".
INSTANTIATE_TEST_SUITE_P(DictationController, OlderStartTest, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "format" : "noFormat")
                                 + (std::get<1>(info.param) ? "WhileNewerStarts" : "WhileNewerListens");
                         });

TEST_F(DictationControllerTest, aNewerDictationTakesTheMicrophoneFromAnOlderStartStillStartingIt)
{
    // The older dictation is released while its engine names the format; the format comes
    // afterwards and its start task asks the microphone, which takes its time to start.
    world.script.formatWaits = true;
    press();
    release();
    ASSERT_EQ(state(), State::idle);
    // The microphone's start stays open until `ready` is resolved, which gives the newer dictation
    // time to come in between.
    world.capture->start = test::FakeCaptureSession::Start::pending;
    world.engine(0).releaseFormat();
    drain();
    ASSERT_EQ(world.capture->starts, 1);

    // The newer dictation begins before that microphone is up.
    world.script = {};
    world.script.finalText = QStringLiteral("newer");
    press();
    // The microphone comes up after the newer press, although it was asked for by the older start
    // task.
    world.capture->ready.resolve();
    drain();
    ASSERT_EQ(state(), State::listening);
    // The newer dictation does not take over the start already under way but makes its own, so
    // that the audio goes to its engine. The feed counts below show it: 2 for the newer engine, 0
    // for the older.
    EXPECT_EQ(world.capture->starts, 2) << "the microphone kept the older dictation's start";
    EXPECT_TRUE(world.capture->running());

    world.deliver(5);
    world.deliver(6);
    drain();
    EXPECT_EQ(world.engine(1).feeds(), 2) << "the newer engine gets no audio";
    EXPECT_EQ(world.engine(0).feeds(), 0);
    release();
    EXPECT_EQ(state(), State::idle);
    EXPECT_EQ(world.accessibility.writes, QStringList{QStringLiteral("newer [clean]")});
    EXPECT_GE(world.engine(0).finishes(), 1);
}

TEST_F(DictationControllerTest, theCleanUpFollowsTheSmartPreferenceEachDictationUnlessAFormatterIsGiven)
{
    struct Case {
        const char* name;
        bool formatterGiven;
        bool smart;
        const char* inserted;
        bool modelAsked;
    };
    // "um so this is it" comes out of the rules without the "um" and with a capital and a full
    // stop. A given formatter wins even with the smart preference on, and the model is not asked.
    const Case cases[] = {
        {"rules", false, false, "So this is it.", false},
        // The on-device model is unavailable here: it hands over to the rules, and says so.
        {"on-device model", false, true, "So this is it.", true},
        {"given formatter", true, true, "um so this is it [clean]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new controller for each round, with or without a formatter of its own.
        // Everything after this line must fetch the controller again.
        world.make(c.formatterGiven);
        world.accessibility.writes.clear();
        logs.clear();
        world.script.finalText = QStringLiteral("um so this is it");
        // Set after the controller was made, so the preference has to be read when a dictation
        // runs and not once at construction.
        Settings::shared().setSmartCleanup(c.smart);
        listen();
        release();
        EXPECT_EQ(world.accessibility.writes, QStringList{QString::fromUtf8(c.inserted)});
        EXPECT_EQ(logs.lines().contains(QStringLiteral("speech info: Foundation model unavailable - using rule-based cleanup")),
                  c.modelAsked);
        // Lets sleeps that still run come to their end before the next round replaces the
        // controller.
        settle(1s);
    }
}

TEST_F(DictationControllerTest, recoveringGivesBackALevelAnEarlierRunLeftSilenced)
{
    // Sets the scene an interrupted run leaves: the speakers at 0, with the device and its former
    // level still stored.
    world.output->device(test::DictationWorld::kSpeakers).level = 0.0f;
    world.defaults.set(OutputDucker::Keys::duckedDevice(), qint64(test::DictationWorld::kSpeakers));
    world.defaults.set(OutputDucker::Keys::duckedVolume(), 0.6);
    controller().recoverDuckedAudio();
    drain();
    // A device without a level gives -1, which fails the comparison instead of throwing.
    EXPECT_FLOAT_EQ(world.output->device(test::DictationWorld::kSpeakers).level.value_or(-1), 0.6f);
    // Removed once used, so that a second recovery does not change the level again.
    EXPECT_FALSE(world.defaults.object(OutputDucker::Keys::duckedVolume()).has_value());
}

// The microphone lost while listening (unplugged, the audio server gone, no audio at all):
// the dictation fails with the missing-microphone message instead of listening forever.
TEST_F(DictationControllerTest, aMicrophoneLostWhileListeningFailsTheDictation)
{
    struct Case {
        const char* name;
        std::function<void()> lose;
    };
    // The first case ends the capture from outside. The second delivers no chunk at all after
    // `listen`, so the time limit for silence runs out while the capture still counts as running.
    const Case cases[] = {
        {"its source went away", [this] { world.capture->end(QStringLiteral("No such entity")); }},
        {"nothing arrives", [this] { advance(AudioCapture::kSilenceLimit); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listen();
        c.lose();
        drain();
        EXPECT_EQ(controller().state(), State::makeError(TranscriptionError::noMicrophone().errorDescription()));
        EXPECT_FALSE(world.capture->running());
        advance(3s);
        // An ASSERT, because the next case can only begin from idle: a press while the error still
        // shows would be ignored.
        ASSERT_EQ(state(), State::idle);
    }
}

} // namespace
} // namespace zelk
