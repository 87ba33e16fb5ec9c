/*
 * Checks how an OutputDucker silences an output, keeps a record of the level before in the
 * defaults, and hands that level back. The tests run it against a fake output whose devices they
 * rearrange between steps, and time moves when a test advances it, so fades, rechecks and
 * deadlines can be hit to the millisecond. A typical test ducks, changes the device or the
 * confirmation behaviour, restores, advances, and then compares the writes, the log lines and the
 * record. The record is the thread through the tests: it has to outlast anything that leaves the
 * level unconfirmed, because the next run recovers from it.
 */
#include "ZELK/Core/OutputDucker.h"

#include "FakeAudioOutput.h"
#include "LogCapture.h"
#include "RuntimeFixture.h"
#include "TextPrinters.h"

#include "Platform/Defaults/InMemoryDefaults.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioOutput;
using Write = FakeAudioOutput::Write;
using Keys = OutputDucker::Keys;

constexpr std::uint32_t kSpeakers = 7;
constexpr std::uint32_t kHeadphones = 9;
// One of the twelve steps of a 250 ms fade, about 20.83 ms, which is no whole number of
// milliseconds. Tests that count steps advance by this value or in 1 ms steps.
const Duration kFadeStep = Duration(250ms) / 12;

// Starts with one playing output, the speakers, at 0.6 with the single control 0. Tests that walk
// through a table of cases build their own ducker for each case on the same output and defaults,
// so what one case leaves in either is seen by the next unless it is reset.
class OutputDuckerTest : public test::RuntimeTest {
protected:
    OutputDuckerTest()
    {
        output->current = kSpeakers;
        output->device(kSpeakers) = {{0}, 0.6f, true, QStringLiteral("alsa_output.speakers")};
    }

    OutputDucker& ducker()
    {
        // The ducker is built on first use, and fadeIn is read at that moment. A test that wants
        // another fade time must set it before its first duck(), restore() or ducker().
        if (!m_ducker)
            m_ducker = std::make_unique<OutputDucker>(output, defaults, fadeIn);
        return *m_ducker;
    }

    // The public operations return at once; their tasks start when the main actor runs them.
    void duck()
    {
        ducker().duck();
        drain();
    }
    void restore()
    {
        ducker().restore();
        drain();
    }

    // Lets every task that is still sleeping see that the ducker is gone, so none is left behind.
    void TearDown() override
    {
        m_ducker.reset();
        advanceBy(1s);
    }

    // Advances in small steps, so that loops that sleep again after each wake-up keep pace.
    void advanceBy(Duration total, Duration step = 10ms)
    {
        while (total > Duration::zero()) {
            // The last step is cut to what is left, so the total is exact: 25 ms in steps of 10 ms
            // goes 10, 10, 5.
            const Duration d = std::min(step, total);
            advance(d);
            total -= d;
        }
    }

    // Looks at the volume key alone. A record that has a device but no volume counts as none here.
    bool hasRecord() const { return defaults.object(Keys::duckedVolume()).has_value(); }
    QStringList audioLines() const { return log.lines(); }

    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    InMemoryDefaults defaults;
    test::LogCapture log;
    Duration fadeIn = 250ms;

private:
    std::unique_ptr<OutputDucker> m_ducker;
};

TEST_F(OutputDuckerTest, ducksOnlyAnAudibleOutputThatPlays)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> current;
        bool playing;
        std::optional<float> level;
        bool ducked;
    };
    // A level must be above 0.01 to be ducked: 0.01 itself is left alone, 0.011 is silenced.
    // Amplified levels are kept as they are, so 1.5 is recorded as 1.5 and not cut to 1.
    const Case cases[] = {
        {"no output device", std::nullopt, true, 0.6f, false},
        {"nothing plays", kSpeakers, false, 0.6f, false},
        {"level unreadable", kSpeakers, true, std::nullopt, false},
        {"level exactly at the silence threshold", kSpeakers, true, 0.01f, false},
        {"level just above it", kSpeakers, true, 0.011f, true},
        {"amplified output", kSpeakers, true, 1.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output->current = c.current;
        output->device(kSpeakers) = {{0}, c.level, c.playing, QStringLiteral("alsa_output.speakers")};
        output->writes.clear();
        log.clear();
        OutputDucker ducker(output, defaults);
        // There is no drain between this call and the checks, so the silencing write, the record
        // and the hold must all be in place when duck() returns.
        ducker.duck();
        if (c.ducked) {
            EXPECT_EQ(output->writes, (std::vector<Write>{{0.0f, kSpeakers}}));
            EXPECT_EQ(defaults.integer(Keys::duckedDevice()), qint64(kSpeakers));
            // The expected value is widened from float as well. double(0.6f) is not equal to 0.6,
            // so comparing with a double literal would fail.
            EXPECT_EQ(defaults.real(Keys::duckedVolume()), double(*c.level));
            EXPECT_EQ(defaults.string(Keys::duckedDeviceName()), QStringLiteral("alsa_output.speakers"));
            EXPECT_EQ(ducker.holdDevice(), kSpeakers);
        } else {
            EXPECT_TRUE(output->writes.empty());
            EXPECT_FALSE(hasRecord());
            EXPECT_TRUE(log.lines().isEmpty());
            ducker.restore();
            EXPECT_TRUE(output->writes.empty()) << "restore without a hold wrote";
        }
        // Ends the hold and gives the fade a full second, so that the record is gone before the
        // next case starts.
        ducker.restore();
        advanceBy(1s);
        EXPECT_FALSE(hasRecord());
    }
}

TEST_F(OutputDuckerTest, logsTheLevelBeforeInWholePercentTruncated)
{
    // 0.4999 is 49.99 percent. Rounding would log 50%, truncating logs 49%.
    output->device(kSpeakers).level = 0.4999f;
    duck();
    EXPECT_EQ(audioLines(), QStringList{QStringLiteral("audio info: output ducked, was at 49%")});
}

TEST_F(OutputDuckerTest, aSecondDuckDuringAHoldChangesNothing)
{
    duck();
    // The new level must neither be written over nor recorded. The level owed is the one from
    // before the hold, so the record has to stay at 0.6 and not become 0.9.
    output->device(kSpeakers).level = 0.9f; // someone turned it up meanwhile
    duck();
    EXPECT_EQ(output->writes, (std::vector<Write>{{0.0f, kSpeakers}}));
    EXPECT_EQ(defaults.real(Keys::duckedVolume()), double(0.6f));
    EXPECT_EQ(log.lines().size(), 1);
}

TEST_F(OutputDuckerTest, restoreFadesUpInTwelveStepsOverTheFadeTime)
{
    duck();
    output->writes.clear();
    // The drain inside restore() starts the fade task, which sleeps one step before its first
    // write. That is why nothing is written yet.
    restore();
    EXPECT_TRUE(hasRecord()) << "the record went before the level was back";
    EXPECT_TRUE(output->writes.empty()) << "the fade wrote before its first step";

    // Stopping 1 ns short and then adding it pins the first write to exactly one step after the
    // release.
    advance(kFadeStep - 1ns);
    EXPECT_TRUE(output->writes.empty());
    advance(1ns);
    ASSERT_EQ(output->writes.size(), 1u);
    // The first of twelve even steps from 0 to 0.6 is 0.6 / 12 = 0.05.
    EXPECT_FLOAT_EQ(output->writes[0].level, 0.05f);
    // Eleven more steps make twelve. Each is a separate advance because the fade goes back to
    // sleep after every write.
    for (int i = 1; i < 12; ++i)
        advance(kFadeStep);
    const std::vector<float> expected = OutputDucker::fadeSteps(0.0f, 0.6f, 12);
    ASSERT_EQ(output->writes.size(), 12u);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(output->writes[i], (Write{expected[i], kSpeakers})) << "step " << i;
    EXPECT_FLOAT_EQ(expected.back(), 0.6f);
    EXPECT_FALSE(hasRecord()) << "the record outlived the confirmed fade";
    advanceBy(1s);
    EXPECT_EQ(output->writes.size(), 12u) << "writes after the fade ended";
}

TEST_F(OutputDuckerTest, fadeStepsAreEvenFractionsOfTheWay)
{
    const std::vector<float> steps = OutputDucker::fadeSteps(0.0f, 0.6f, 12);
    ASSERT_EQ(steps.size(), 12u);
    // The start is left out and the target is included: the steps run 0.05, 0.10 and so on up to
    // 0.60. That way the first write already changes something and the last one lands on the level
    // owed.
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_FLOAT_EQ(steps[i], 0.05f * float(i + 1));
    // With one step and no distance to cover, the result is still one entry, the target itself.
    EXPECT_EQ(OutputDucker::fadeSteps(0.2f, 0.2f, 1), std::vector<float>{0.2f});
}

TEST_F(OutputDuckerTest, withoutFadeTimeTheLevelIsSetInOneWrite)
{
    // Must come before duck(), which builds the ducker with this value. No time is advanced
    // afterwards, so the second write has to follow from the drain in restore() alone.
    fadeIn = 0ms;
    duck();
    restore();
    EXPECT_EQ(output->writes, (std::vector<Write>{{0.0f, kSpeakers}, {0.6f, kSpeakers}}));
}

TEST_F(OutputDuckerTest, duckDuringAFadeTakesTheFadesTargetAsTheLevelBefore)
{
    duck();
    restore();
    advanceBy(100ms, 1ms); // four steps of the fade
    // Steps fall at about 20.8, 41.7, 62.5 and 83.3 ms, and the fifth would come at 104.2 ms. With
    // the silencing write that makes five writes.
    ASSERT_EQ(output->writes.size(), 5u);
    duck();
    // The fade had got as far as 4 x 0.05 = 0.2. Recording that as the level before would leave
    // the output at a third of its volume after the next restore, so the fade's target is recorded
    // instead.
    EXPECT_EQ(defaults.real(Keys::duckedVolume()), double(0.6f));
    EXPECT_EQ(output->writes.back(), (Write{0.0f, kSpeakers}));
    const std::size_t afterDuck = output->writes.size();
    // Steps five to nine of the old fade would fall into these 100 ms. Had it gone on, it would
    // turn the sound up during the new hold.
    advanceBy(100ms, 1ms);
    EXPECT_EQ(output->writes.size(), afterDuck) << "the interrupted fade went on";

    restore();
    advanceBy(300ms, 1ms);
    EXPECT_FLOAT_EQ(output->writes.back().level, 0.6f);
}

TEST_F(OutputDuckerTest, controlsMovedMidHoldAreSilencedAndWaitedForThenLeftWhenAudible)
{
    duck();
    output->device(kSpeakers).controls = {1, 2};
    // The new controls come up audible, which is what makes the ducker act on them in the middle
    // of the hold.
    output->device(kSpeakers).level = 0.8f;
    log.clear();
    advance(150ms);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "audio info: output moved its volume to another control mid-hold - silencing that one too")});
    const QString name = QStringLiteral("alsa_output.speakers");
    // The second entry owes 0.6 and not the 0.8 found on the new controls, since 0.6 is the level
    // from before the hold. The first entry stays, because control 0 may come back still silenced.
    EXPECT_EQ(ducker().taken(),
              (std::vector<OutputDucker::Taken>{{kSpeakers, {0}, 0.6f, name}, {kSpeakers, {1, 2}, 0.6f, name}}));
    EXPECT_EQ(output->writes.back(), (Write{0.0f, kSpeakers}));
    // The recheck goes on during the hold. Controls that already have an entry must not be added
    // again.
    advanceBy(1s);
    EXPECT_EQ(ducker().taken().size(), 2u) << "the same controls were silenced twice";

    output->writes.clear();
    log.clear();
    restore();
    // [1, 2] is live and not the last entry: set at once, no fade.
    EXPECT_EQ(output->writes, (std::vector<Write>{{0.6f, kSpeakers}}));
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("audio info: waiting for the output to bring its other volume control back")});
    // The entry for [0] is still owed while its control is missing, so one successful write is not
    // enough to drop the record.
    EXPECT_TRUE(hasRecord());

    // The wait ends at about 30 s: after 29.8 s nothing more may be logged, and after 30.2 s the
    // ducker must have given up.
    advanceBy(29s + 800ms);
    EXPECT_EQ(log.lines().size(), 1) << "gave up before the deadline";
    advanceBy(400ms);
    EXPECT_EQ(log.lines().last(),
              QStringLiteral("audio info: controls [0] never came back, but the output is audible - leaving it"));
    // Giving up writes nothing here, because [1, 2] already got 0.6 and can be heard. For the same
    // reason the record can go.
    EXPECT_EQ(output->writes.size(), 1u);
    EXPECT_TRUE(ducker().taken().empty());
    EXPECT_FALSE(hasRecord());
}

TEST_F(OutputDuckerTest, controlsComingBackWithinTheWaitAreFadedUpWithoutSurrender)
{
    duck();
    output->device(kSpeakers).controls = {1, 2};
    output->device(kSpeakers).level = 0.8f;
    advance(150ms);
    restore();
    advanceBy(5s);
    output->writes.clear();
    // The old control returns silent, as the duck left it, well inside the 30 s wait.
    output->device(kSpeakers).controls = {0};
    output->device(kSpeakers).level = 0.0f;
    // Up to 150 ms for the recheck to notice the control, then 250 ms for the fade. The steps are
    // 1 ms so that each of the twelve sleeps wakes on time.
    advanceBy(150ms + 250ms, 1ms);
    EXPECT_FALSE(output->writes.empty());
    EXPECT_EQ(output->writes.size(), 12u) << "the last entry fades in twelve steps";
    EXPECT_FLOAT_EQ(output->writes.back().level, 0.6f);
    EXPECT_FALSE(hasRecord());
    // Runs past the deadline that was set at the restore, to show that a wait which succeeded does
    // not still end in a surrender.
    advanceBy(30s, 100ms);
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("never came back"))) << line.toStdString();
}

TEST_F(OutputDuckerTest, anOutputUnpluggedForGoodIsAbandonedAtTheDeadlineAndLeftToTheNextRun)
{
    duck();
    output->devices.erase(kSpeakers);
    restore();
    // The one write is the silencing one from duck().
    EXPECT_TRUE(output->writes.size() == 1u) << "handed back to a missing device";
    advanceBy(30s + 200ms, 50ms);
    // Unlike the case where other controls are audible, there is no live device to take the level,
    // so the ducker logs an error and keeps the record.
    EXPECT_EQ(log.lines().last(),
              QStringLiteral("audio error: controls [0] never came back - returning the volume to whatever is live"));
    EXPECT_TRUE(ducker().taken().empty());
    // The level reached no device: the record stays for the next run.
    EXPECT_TRUE(hasRecord());
}

// The audio system numbers its devices anew when it restarts, or when a device comes back:
// the level owed to the speakers goes to the device that has their name now.
TEST_F(OutputDuckerTest, anOwedLevelFollowsItsDeviceToItsNewId)
{
    constexpr std::uint32_t kRenumbered = 3;
    const auto renumber = [&] {
        // Copied by value before the erase, because the entry under the old id is about to be
        // replaced by another device.
        FakeAudioOutput::Device speakers = output->device(kSpeakers);
        output->devices.erase(kSpeakers);
        // Another device takes the old id, silent, so that a write there would show.
        output->device(kSpeakers) = {{0}, 0.0f, true, QStringLiteral("usb_output.dac")};
        output->device(kRenumbered) = speakers;
        output->current = kRenumbered;
    };
    struct Case {
        const char* name;
        std::function<void()> during; // between the duck and the restore
        std::function<void()> after;  // after the restore
        std::optional<float> speakersLevel; // where the speakers come back (device restore)
    };
    // In the first case the speakers already have their new id at the release. In the second they
    // are missing then and return 5 s later, so the level has to find them from within the wait.
    const Case cases[] = {
        {"renumbered during the hold", renumber, nullptr, 0.0f},
        {"gone at release, back within the wait",
         [&] { output->devices.erase(kSpeakers); },
         [&] {
             advanceBy(5s);
             output->device(kRenumbered) = {{0}, 0.0f, true, QStringLiteral("alsa_output.speakers")};
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves devices under new ids, so the set of devices is built afresh.
        output->devices.clear();
        output->current = kSpeakers;
        output->device(kSpeakers) = {{0}, 0.6f, true, QStringLiteral("alsa_output.speakers")};
        OutputDucker ducker(output, defaults, fadeIn);
        ducker.duck();
        drain();
        c.during();
        output->writes.clear();
        ducker.restore();
        drain();
        if (c.after)
            c.after();
        advanceBy(1s, 1ms);
        // Without this, back() would be called on an empty list when nothing was written.
        ASSERT_FALSE(output->writes.empty());
        EXPECT_EQ(output->writes.back(), (Write{0.6f, kRenumbered}));
        for (const Write& write : output->writes)
            EXPECT_EQ(write.device, kRenumbered) << "a write went to the device that has the old id";
        EXPECT_FALSE(hasRecord());
        EXPECT_TRUE(ducker.taken().empty());
    }
}

// A fade whose writes did not reach the audio system (it was lost mid-fade) owes its level
// again, and gives it once the device is back.
TEST_F(OutputDuckerTest, aFadeTheAudioSystemDidNotTakeIsOwedAgain)
{
    duck();
    restore();
    advance(100ms);
    // The audio system goes away mid-fade and comes back renumbered at the step it had reached.
    const FakeAudioOutput::Device speakers = output->device(kSpeakers);
    output->devices.erase(kSpeakers);
    // Together with the 100 ms before, this goes past the 250 ms fade time with no device to write
    // to. The record must not go merely because the time is up.
    advanceBy(200ms, 1ms);
    EXPECT_TRUE(hasRecord());
    constexpr std::uint32_t kBack = 4;
    output->device(kBack) = speakers;
    // 0.2 is four of the twelve steps towards 0.6. The level is audible but not yet the one owed,
    // so it must still be raised to 0.6.
    output->device(kBack).level = 0.2f;
    output->writes.clear();
    advanceBy(1s, 1ms);
    ASSERT_FALSE(output->writes.empty());
    EXPECT_EQ(output->writes.back(), (Write{0.6f, kBack}));
    EXPECT_FALSE(hasRecord());
}

// Recovery waits for the audio system however late it comes, and keeps the record until the
// level is confirmed back.
TEST_F(OutputDuckerTest, recoveryWaitsForTheAudioSystemAndKeepsTheRecordUntilConfirmed)
{
    // The stored id and the stored name disagree on purpose: 9 is not the speakers' id, so the
    // write to 7 further down can come from the name alone.
    defaults.set(Keys::duckedDevice(), qint64(kHeadphones));
    defaults.set(Keys::duckedVolume(), 0.6);
    defaults.set(Keys::duckedDeviceName(), QStringLiteral("alsa_output.speakers"));
    // Recovery leaves a device alone that is no longer silent, so the level must be 0 for a write
    // to happen.
    output->device(kSpeakers).level = 0.0f;
    // An unresolved promise stands for an audio system that has not come up yet. Recovery must
    // wait on it without writing, here for a full minute.
    output->readyWait = Promise<void>();
    output->confirmation = FakeAudioOutput::Confirmation::never;
    OutputDucker ducker(output, defaults);
    ducker.recoverFromPreviousRun();
    advanceBy(60s, 1s);
    EXPECT_TRUE(output->writes.empty());
    EXPECT_TRUE(hasRecord()) << "the record was dropped while waiting for the audio system";

    output->readyWait->resolve();
    drain();
    // Found by its name, not by the stored id.
    EXPECT_EQ(output->writes, (std::vector<Write>{{0.6f, kSpeakers}}));
    EXPECT_TRUE(hasRecord()) << "removed before the audio system confirmed the level";
    advanceBy(5s, 100ms); // lets the unanswered confirmation run out
}

TEST_F(OutputDuckerTest, entriesOfTwoDevicesAreAllHandedBackTheLastWithAFade)
{
    // The speakers move controls, the hold ends and waits; the user switches to headphones.
    duck();
    output->device(kSpeakers).controls = {1, 2};
    output->device(kSpeakers).level = 0.8f;
    advance(150ms);
    restore();
    output->device(kHeadphones) = {{0}, 0.3f, true, QStringLiteral("bluez_output.headphones")};
    output->current = kHeadphones;
    duck();
    // The record now describes the headphones. The 0.6 still owed to the speakers' control 0 is
    // kept in the ducker's own list, and the next restore() must serve both.
    EXPECT_EQ(defaults.integer(Keys::duckedDevice()), qint64(kHeadphones));
    EXPECT_EQ(defaults.real(Keys::duckedVolume()), double(0.3f));

    // Control 0 is back before the second restore, so that restore finds it live and need not
    // wait.
    output->device(kSpeakers).controls = {0};
    output->writes.clear();
    restore();
    // Speakers' [0] is current again and not last: at once. Headphones: last, faded.
    EXPECT_EQ(output->writes, (std::vector<Write>{{0.6f, kSpeakers}}));
    advanceBy(300ms, 1ms);
    EXPECT_EQ(output->writes.back(), (Write{0.3f, kHeadphones}));
    EXPECT_TRUE(ducker().taken().empty());
    EXPECT_FALSE(hasRecord());
}

TEST_F(OutputDuckerTest, recoveryFromAPreviousRun)
{
    // An empty device, volume or name_ means that the key is not stored at all. An empty written
    // means that no write is expected.
    struct Case {
        const char* name;
        std::optional<DefaultsValue> device;
        std::optional<DefaultsValue> volume;
        std::optional<QString> name_;
        std::optional<float> levelNow;
        std::optional<float> written;
        bool recordRemoved;
    };
    const QString speakers = QStringLiteral("alsa_output.speakers");
    // A stored name that does not match overrules a matching id, while a record without a name
    // goes by its id. The bad numbers must be rejected and not wrapped: 4294967296 is 2^32 and
    // would become device 0 in 32 bits, and -1 would become 4294967295. Without a usable volume
    // the other keys are left as they are, but in the other cases the record is cleared even if
    // nothing was written.
    const Case cases[] = {
        {"still silent", qint64(kSpeakers), 0.6, speakers, 0.0f, 0.6f, true},
        {"older record without a name", qint64(kSpeakers), 0.6, std::nullopt, 0.0f, 0.6f, true},
        {"turned up since", qint64(kSpeakers), 0.6, speakers, 0.3f, std::nullopt, true},
        {"another device has the id now", qint64(kSpeakers), 0.6, QStringLiteral("usb_output.dac"), 0.0f,
         std::nullopt, true},
        {"device gone", qint64(kHeadphones), 0.6, std::nullopt, 0.0f, std::nullopt, true},
        {"negative device number", qint64(-1), 0.6, std::nullopt, 0.0f, std::nullopt, true},
        {"device number beyond 32 bits", qint64(4294967296), 0.6, std::nullopt, 0.0f, std::nullopt, true},
        {"volume stored as an integer", qint64(kSpeakers), qint64(1), speakers, 0.0f, 1.0f, true},
        {"no volume", qint64(kSpeakers), std::nullopt, speakers, 0.0f, std::nullopt, false},
        {"volume not a number", qint64(kSpeakers), QStringLiteral("0.6"), speakers, 0.0f, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : {Keys::duckedDevice(), Keys::duckedVolume(), Keys::duckedDeviceName()})
            defaults.remove(key);
        if (c.device)
            defaults.set(Keys::duckedDevice(), *c.device);
        if (c.volume)
            defaults.set(Keys::duckedVolume(), *c.volume);
        if (c.name_)
            defaults.set(Keys::duckedDeviceName(), *c.name_);
        output->device(kSpeakers).level = c.levelNow;
        output->writes.clear();
        log.clear();

        OutputDucker ducker(output, defaults);
        ducker.recoverFromPreviousRun();
        // No time is advanced, so the level must come back in a single write without a fade.
        drain();
        if (c.written) {
            EXPECT_EQ(output->writes, (std::vector<Write>{{*c.written, kSpeakers}}));
            EXPECT_EQ(log.lines(),
                      QStringList{QStringLiteral("audio info: restoring volume left ducked by a previous run")});
        } else {
            EXPECT_TRUE(output->writes.empty());
            EXPECT_TRUE(log.lines().isEmpty());
        }
        // The device key is checked here and not hasRecord(), which looks at the volume. In the
        // case without a volume that would report the record as gone although its other keys are
        // still there.
        EXPECT_EQ(!defaults.object(Keys::duckedDevice()).has_value(), c.recordRemoved);
        if (c.recordRemoved) {
            EXPECT_FALSE(defaults.object(Keys::duckedDeviceName()).has_value());
        }
    }
}

TEST_F(OutputDuckerTest, quittingDuringAHoldGivesTheLevelBackAtOnceAndClearsTheRecordOnlyWhenConfirmed)
{
    struct Case {
        const char* name;
        FakeAudioOutput::Confirmation confirmation;
        bool recordCleared;
    };
    const Case cases[] = {
        {"confirmed", FakeAudioOutput::Confirmation::atOnce, true},
        {"server does not answer", FakeAudioOutput::Confirmation::never, false},
        {"no connection", FakeAudioOutput::Confirmation::fails, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output->confirmation = c.confirmation;
        output->device(kSpeakers).level = 0.6f;
        output->writes.clear();
        OutputDucker ducker(output, defaults);
        ducker.duck();
        auto quit = spawn(executor, ducker.restoreForQuit());
        drain();
        // Quitting gives the whole level back in one write, whether or not the audio system goes
        // on to confirm it.
        EXPECT_EQ(output->writes, (std::vector<Write>{{0.0f, kSpeakers}, {0.6f, kSpeakers}}));
        // Stops 1 ms before the bound. If the server does not answer, the quit must still be
        // waiting here and be finished after the next millisecond, so that a dead server cannot
        // hold it up any longer.
        advance(OutputDucker::kQuitConfirmation - 1ms);
        if (c.confirmation == FakeAudioOutput::Confirmation::never) {
            EXPECT_FALSE(quit.isFinished()) << "quit gave up before its bound";
            EXPECT_TRUE(hasRecord());
        }
        advance(1ms);
        ASSERT_TRUE(quit.isFinished());
        EXPECT_EQ(!hasRecord(), c.recordCleared);
        // Longer than the 30 s wait for controls, so a task left over from the hold would show
        // itself as a third write.
        advanceBy(31s, 100ms);
        EXPECT_EQ(output->writes.size(), 2u) << "a fade or recheck outlived the quit";
        // The unconfirmed cases keep their record by design. It is cleared by hand so that the
        // next case starts without one.
        defaults.remove(Keys::duckedDevice());
        defaults.remove(Keys::duckedVolume());
        defaults.remove(Keys::duckedDeviceName());
    }
}

// Quitting right after a release (the dictation is cancelled first): the fade, or the wait for
// controls, is cut short, the owed level is written at once, and the record goes only once the
// audio system confirmed it.
TEST_F(OutputDuckerTest, quittingAfterAReleaseWritesTheOwedLevelAtOnceAndKeepsTheRecordUntilConfirmed)
{
    struct Case {
        const char* name;
        bool controlsMoved; // waiting for controls rather than fading
        FakeAudioOutput::Confirmation confirmation;
    };
    const Case cases[] = {
        {"fading, confirmed", false, FakeAudioOutput::Confirmation::atOnce},
        {"fading, server does not answer", false, FakeAudioOutput::Confirmation::never},
        {"waiting for controls, confirmed", true, FakeAudioOutput::Confirmation::atOnce},
        {"waiting for controls, no connection", true, FakeAudioOutput::Confirmation::fails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output->device(kSpeakers) = {{0}, 0.6f, true, QStringLiteral("alsa_output.speakers")};
        output->confirmation = FakeAudioOutput::Confirmation::atOnce;
        OutputDucker ducker(output, defaults, fadeIn);
        ducker.duck();
        drain();
        if (c.controlsMoved) {
            output->device(kSpeakers).controls = {1, 2};
            // The moved controls are silent and [0] is missing, so the release has to wait instead
            // of fading.
            output->device(kSpeakers).level = 0.0f;
        }
        // Set after the duck and before the release, so the chosen behaviour applies to giving the
        // level back and not to the silencing.
        output->confirmation = c.confirmation;
        ducker.restore();
        drain();
        // 50 ms is a fifth of the 250 ms fade and far below the 30 s wait, so in each case the
        // level is still owed when the quit comes.
        advance(50ms);
        ASSERT_TRUE(hasRecord());
        output->writes.clear();
        auto quit = spawn(executor, ducker.restoreForQuit());
        drain();
        // One write of the full 0.6, and not the remaining steps of the fade.
        EXPECT_EQ(output->writes, (std::vector<Write>{{0.6f, kSpeakers}}));
        advance(OutputDucker::kQuitConfirmation);
        ASSERT_TRUE(quit.isFinished());
        EXPECT_EQ(hasRecord(), c.confirmation != FakeAudioOutput::Confirmation::atOnce);
        advanceBy(31s, 100ms);
        EXPECT_EQ(output->writes.size(), 1u) << "a fade or recheck outlived the quit";
        for (const QString& key : {Keys::duckedDevice(), Keys::duckedVolume(), Keys::duckedDeviceName()})
            defaults.remove(key);
    }
}

TEST_F(OutputDuckerTest, aDestroyedDuckerRestoresNothingAndItsLoopEnds)
{
    {
        OutputDucker temporary(output, defaults);
        temporary.duck();
        // Starts the tasks of the hold before the ducker is destroyed. Without it there might be
        // no running loop whose end could be tested.
        drain();
    }
    output->writes.clear();
    // A loop still running would silence the moved control.
    output->device(kSpeakers).controls = {1};
    output->device(kSpeakers).level = 0.5f;
    // In the tests above a moved control is silenced within 150 ms, so a second leaves ample time
    // for a surviving loop to write.
    advanceBy(1s);
    EXPECT_TRUE(output->writes.empty());
    EXPECT_TRUE(hasRecord()) << "the record is what lets the next run give the level back";
}

} // namespace
} // namespace zelk
