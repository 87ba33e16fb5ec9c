/*
 * Checks the dictation history at three levels: the JSON form of one run, the file with one run
 * per line, and the shared list held in memory. The encoding and decoding tests work on single
 * runs and touch no files. The fixture tests write through RunLog or place raw bytes in
 * runs.jsonl, then compare the file, a fresh load and the shared store. The store reads the file
 * when it is first asked for, so a test places its bytes before it touches RunStore::shared(), and
 * the fixture drops the store before and after each test.
 */
#include "ZELK/History/RunLog.h"
#include "TestFiles.h"
#include "ZELK/History/RunStore.h"
#include "ZELK/Settings/Settings.h"
#include "FakeSpeechFramework.h"
#include "FileSizeLimit.h"
#include "Platform/Defaults/InMemoryDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <vector>

#include <limits>

namespace zelk {
namespace {

using test::readFile;
using test::writeFile;

// Takes ISO text with or without milliseconds; the trailing Z is what makes the result UTC. Text
// that does not parse gives an invalid date, which encoded() refuses.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// No id is passed, so every call makes a separate record for delete_, even with equal arguments.
// The default date has no fraction of a second, so such a run equals itself after a trip through
// the file.
DictationRun sampleRun(const QString& text, const char* date = "2026-03-04T05:06:07Z")
{
    return DictationRun(utc(date), QStringLiteral("Nemotron (streaming)"), 2.5, 0.125, text, std::nullopt);
}

// Reduces runs to their texts in list order, so one comparison shows which runs are there, how
// often and in what order, without the ids.
QStringList texts(const QList<DictationRun>& runs)
{
    QStringList out;
    for (const DictationRun& run : runs)
        out << run.text;
    return out;
}

// Counts the announcements of a store's list.
struct ChangeCounter {
    explicit ChangeCounter(RunStore& store)
    {
        QObject::connect(&store, &RunStore::runsChanged, &context, [this] { ++count; });
    }
    // Receiver of the connection: when the counter goes, the connection goes with it, so the
    // lambda never runs on a dead this.
    QObject context;
    int count = 0;
};

// The exact bytes the file holds for one run. A run that cannot be encoded has no value here, so
// value() would throw.
QByteArray line(const DictationRun& run)
{
    return run.encoded().value() + '\n';
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store goes first, so that the test's first use of it reads the emptied folder
        // instead of keeping the list of an earlier test.
        RunStore::resetShared();
        QDir(RunLog::directoryPath()).removeRecursively();
        // removeRecursively() does nothing when a plain file stands at the folder's path, and one
        // test leaves just that behind.
        QFile::remove(RunLog::directoryPath());
    }
    void TearDown() override { RunStore::resetShared(); }

    static QString runsFile() { return RunLog::directoryPath() + QStringLiteral("/runs.jsonl"); }
    static void writeHistory(const QByteArray& bytes)
    {
        // The bytes bypass RunLog, so nothing else has made the folder yet. Call this before the
        // store is first used, since the store reads the file at that moment.
        QDir().mkpath(RunLog::directoryPath());
        writeFile(runsFile(), bytes);
    }
};

TEST(DictationRunEncoding, WritesTheFixedCompactForm)
{
    // The input packs the special cases together: a lower-case id that is written in capitals, a
    // fraction of .890 that is cut and not rounded up to second 08, a whole number written without
    // a decimal point, and text with a slash, quotes, control characters and letters outside
    // ASCII.
    DictationRun run(QUuid::fromString(QLatin1String("6f9619ff-8b86-d011-b42d-00c04fc964ff")),
                     utc("2026-03-04T05:06:07.890Z"), QStringLiteral("Apple (streaming)"), 1.5, 2,
                     QStringLiteral("a/b \"q\" \\ \n\t\u0001 «ёж» 🎤"), std::nullopt);
    // The second literal needs the delimiter x, because the engine name ends in a bracket followed
    // by a quote, which would close a plain raw string early.
    const QByteArray head = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":"2026-03-04T05:06:07Z",)"
                            R"x("engine":"Apple (streaming)","audioSeconds":1.5,"processSeconds":2,)x";
    const QByteArray textJson = "\"text\":\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 " + QStringLiteral("«ёж» 🎤").toUtf8() + '"';
    EXPECT_EQ(run.encoded().value(), head + textJson + '}');

    run.corrections = QList<AppliedCorrection>{{QStringLiteral("zelk"), QStringLiteral("ZELK/app"), 2},
                                               {QStringLiteral("ё"), QStringLiteral("e"), 1}};
    EXPECT_EQ(run.encoded().value(),
              head + textJson + R"(,"corrections":[{"from":"zelk","to":"ZELK\/app","count":2},)"
                  + QByteArray(R"({"from":"ё","to":"e","count":1}]})"));

    // An empty list is written as [], while no list at all leaves the key out, so the two stay
    // distinct in the file.
    run.corrections = QList<AppliedCorrection>{};
    EXPECT_EQ(run.encoded().value(), head + textJson + R"(,"corrections":[]})");
}

TEST(DictationRunEncoding, DateIsWrittenInUtcWithWholeSeconds)
{
    DictationRun run = sampleRun(QStringLiteral("x"));
    // 23:30:59.999 at three hours behind UTC is 02:30:59 on the next day. The 999 milliseconds are
    // cut; rounding would give 02:31:00.
    run.date = QDateTime(QDate(2026, 1, 2), QTime(23, 30, 59, 999), Qt::OffsetFromUTC, -3 * 3600);
    EXPECT_TRUE(run.encoded().value().contains(R"("date":"2026-01-03T02:30:59Z")"));
}

TEST(DictationRunEncoding, RefusesWhatJsonCannotCarry)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        DictationRun run = sampleRun(QStringLiteral("x"));
        run.audioSeconds = value;
        EXPECT_FALSE(run.encoded().has_value()) << value;
        // Back to a finite value, so that the second refusal can come only from processSeconds.
        run.audioSeconds = 1;
        run.processSeconds = value;
        EXPECT_FALSE(run.encoded().has_value()) << value;
    }
    // An invalid date has no ISO text, so the run is refused as a whole and not written with an
    // empty date.
    DictationRun undated = sampleRun(QStringLiteral("x"));
    undated.date = QDateTime();
    EXPECT_FALSE(undated.encoded().has_value());
}

TEST(DictationRunEncoding, RoundTripKeepsEveryFieldButTheFraction)
{
    DictationRun run = sampleRun(QStringLiteral("line\none / «два»"), "2026-03-04T05:06:07.750Z");
    run.corrections = QList<AppliedCorrection>{{QStringLiteral("a"), QStringLiteral("b"), 3}};
    const DictationRun back = DictationRun::decoded(run.encoded().value()).value();
    EXPECT_EQ(back.id, run.id);
    // The one difference after the trip: .750 is dropped by the writer, so whole runs with a
    // fraction must not be compared for equality.
    EXPECT_EQ(back.date, utc("2026-03-04T05:06:07Z"));
    EXPECT_EQ(back.engine, run.engine);
    EXPECT_EQ(back.audioSeconds, run.audioSeconds);
    EXPECT_EQ(back.processSeconds, run.processSeconds);
    EXPECT_EQ(back.text, run.text);
    EXPECT_EQ(back.corrections, run.corrections);
    // The sum is 0.30000000000000004 as a double, not 0.3. It comes back equal only if the writer
    // prints enough digits, up to 17, to name the exact value.
    const double awkward = 0.1 + 0.2;
    run.audioSeconds = awkward;
    EXPECT_EQ(DictationRun::decoded(run.encoded().value())->audioSeconds, awkward);
}

TEST(DictationRunDecoding, AcceptsAndRefusesRecords)
{
    // Valid fragments that the rows build on, so that a refused row fails for the part it changes.
    const QByteArray rest = R"("engine":"e","audioSeconds":1,"processSeconds":0.5,"text":"t")";
    const QByteArray date = R"("date":"2026-03-04T05:06:07Z",)";
    struct Row {
        QByteArray json;
        bool decodes;
    };
    // An absent or null id is accepted, but a malformed, braced or numeric one refuses the whole
    // record; null corrections pass, while one bad entry refuses the record. Dates need a zone,
    // and their year is judged in UTC: 00:30 on 1 January of year 1 at +01:00 falls in the year
    // before and is refused, at -01:00 it is 01:30 and accepted. Likewise 23:30 on the last day of
    // 9999 at -01:00 lands in year 10000.
    const Row rows[] = {
        {"{" + date + rest + "}", true},
        {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)" + date + rest + "}", true},
        {R"({"id":null,)" + date + rest + "}", true},
        {R"({"id":"not-a-uuid",)" + date + rest + "}", false},
        {R"({"id":"{6f9619ff-8b86-d011-b42d-00c04fc964ff}",)" + date + rest + "}", false},
        {R"({"id":42,)" + date + rest + "}", false},
        {"{" + rest + "}", false},
        {R"({"date":"2026-03-04",)" + rest + "}", false},
        {R"({"date":"2026-03-04T05:06:07",)" + rest + "}", false},
        {R"({"date":"2026-02-30T05:06:07Z",)" + rest + "}", false},
        {R"({"date":"2026-03-04T05:06:07.5+02:00",)" + rest + "}", true},
        {R"({"date":1772600767,)" + rest + "}", false},
        {R"({"date":"0001-01-01T00:30:00+01:00",)" + rest + "}", false},
        {R"({"date":"9999-12-31T23:30:00-01:00",)" + rest + "}", false},
        {R"({"date":"0001-01-01T00:30:00-01:00",)" + rest + "}", true},
        {R"({"date":"9999-12-31T23:30:00+01:00",)" + rest + "}", true},
        {"{" + date + R"("engin":"e","audioSeconds":1,"processSeconds":0.5,"text":"t"})", false},
        {"{" + date + R"("engine":"e","audioSeconds":"1","processSeconds":0.5,"text":"t"})", false},
        {"{" + date + R"("engine":"e","audioSeconds":1,"processSeconds":null,"text":"t"})", false},
        {"{" + date + R"("engine":"e","audioSeconds":1,"processSeconds":0.5,"text":7})", false},
        {"{" + date + rest + R"(,"corrections":null})", true},
        {"{" + date + rest + R"(,"corrections":[{"from":"a","to":"b","count":1}],"extra":true})", true},
        {"{" + date + rest + R"(,"corrections":[{"from":"a","to":"b"}]})", false},
        {"{" + date + rest + R"(,"corrections":[{"from":"a","to":"b","count":1.5}]})", false},
        {"{" + date + rest + R"(,"corrections":{"from":"a","to":"b","count":1}})", false},
        {"{" + date + rest + R"(,"corrections":[7]})", false},
        {"{" + date + rest + R"(,"corrections":[{"from":"a","to":"b","count":"1"}]})", false},
        {"{" + date + rest + "}\r", true},
        {"[{" + date + rest + "}]", false},
        {"{" + date + rest, false},
        {"{" + date + R"("engine":"e)" + QByteArray("\xff\xfe") + R"(","audioSeconds":1,"processSeconds":0.5,"text":"t"})", false},
        {"{" + date + R"("engine":"e)" + QByteArray("\xd0") + R"(","audioSeconds":1,"processSeconds":0.5,"text":"t"})", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DictationRun::decoded(row.json).has_value(), row.decodes) << row.json.toStdString();
}

TEST(DictationRunEncoding, TextsEditedByHandAreWrittenBackAsTheyRead)
{
    // Escapes a hand-edited line may hold: each text must survive a rewrite unchanged.
    const char* const texts[] = {
        R"(a \ud83d lone high surrogate)",
        R"(\ude00 a lone low one first)",
        R"(reversed \ude00\ud83d pair)",
        R"(\ud83d\ude00 a real pair, and \u0000 a nul)",
        R"(ends high \udbff)",
    };
    for (const char* text : texts) {
        // The texts are raw literals, so their backslashes reach the decoder as JSON escapes and
        // not as finished characters.
        const QByteArray json = R"({"date":"2026-03-04T05:06:07Z","engine":"e","audioSeconds":1,"processSeconds":0.5,"text":")"
            + QByteArray(text) + "\"}";
        const DictationRun read = DictationRun::decoded(json).value();
        const QByteArray written = read.encoded().value();
        const DictationRun back = DictationRun::decoded(written).value();
        // The comparison is with the text as first read, not with the bytes of the escapes, which
        // the writer may spell differently. Writing a second time must then give the same bytes,
        // so repeated rewrites cannot drift.
        EXPECT_EQ(back.text, read.text) << text;
        EXPECT_EQ(back.encoded().value(), written) << text;
    }
}

TEST(DictationRunDecoding, MissingIdGivesAFreshIdAtEveryDecoding)
{
    const QByteArray json = R"({"date":"2026-03-04T05:06:07Z","engine":"e","audioSeconds":1,"processSeconds":0.5,"text":"t"})";
    const DictationRun first = DictationRun::decoded(json).value();
    const DictationRun second = DictationRun::decoded(json).value();
    // The new id lives only in the decoded object. Two reads of the same line therefore disagree
    // about it, which matters when a listed run is deleted.
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(first.corrections.has_value());
}

TEST_F(HistoryTest, NoFileGivesAnEmptyHistoryAndTheFirstRecordCreatesFolderAndOneLine)
{
    EXPECT_FALSE(RunLog::directoryExists());
    EXPECT_TRUE(RunStore::shared().runs().isEmpty());

    // Using the store above has already made it, and loading creates the folder, so both are
    // dropped to let the record start from nothing.
    RunStore::resetShared();
    QDir(RunLog::directoryPath()).removeRecursively();
    ASSERT_FALSE(RunLog::directoryExists());
    const DictationRun run = sampleRun(QStringLiteral("first"));
    RunLog::record(run, true);

    EXPECT_TRUE(QFileInfo(RunLog::directoryPath()).isDir());
    EXPECT_EQ(readFile(runsFile()), line(run));
    // The store was made by this record: it lists the run once, not once loaded and once appended.
    ASSERT_EQ(RunStore::shared().runs().size(), 1);
    EXPECT_EQ(RunStore::shared().runs().first(), run);
}

// The history is what the user said: the data folder is rwx------ and the file rw-------
// however it was last written (the first record, an append, a rewrite after a delete), and a
// folder or file left open by an older build is narrowed by the next write.
TEST_F(HistoryTest, TheDataFolderAndTheHistoryAreTheOwnersAlone)
{
    // Gives the permission bits with the set-id and sticky bits, or -1 when the item cannot be
    // read, which equals none of the expected modes.
    const auto mode = [](const QString& item) {
        struct stat info {};
        return ::stat(QFile::encodeName(item).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    // A mask of 022 would leave new files readable by everyone, so the narrow modes must come from
    // the history code and not from a strict mask the tests happened to inherit.
    const mode_t savedMask = ::umask(022);
    const DictationRun a = sampleRun(QStringLiteral("a"));
    const DictationRun b = sampleRun(QStringLiteral("b"));
    struct Step {
        const char* name;
        std::function<void()> write;
        int folderBefore; // -1: as it is
        int fileBefore;
    };
    // The steps depend on their order. The list goes a, then a and b, then b, then b and a, and
    // ends as a alone, which is checked after the loop.
    const std::vector<Step> steps{
        {"first record", [&] { RunLog::record(a, true); }, -1, -1},
        {"append", [&] { RunLog::record(b, true); }, -1, -1},
        {"rewrite", [&] { RunLog::delete_(a); }, -1, -1},
        {"append to a widened file", [&] { RunLog::record(a, true); }, 0755, 0644},
        {"rewrite of a widened file", [&] { RunLog::delete_(b); }, 0755, 0664},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Widens the item just before the step, so the write itself has to narrow it again.
        if (step.folderBefore >= 0) {
            ASSERT_EQ(::chmod(QFile::encodeName(RunLog::directoryPath()).constData(), mode_t(step.folderBefore)), 0);
        }
        if (step.fileBefore >= 0) {
            ASSERT_EQ(::chmod(QFile::encodeName(runsFile()).constData(), mode_t(step.fileBefore)), 0);
        }
        step.write();
        EXPECT_EQ(mode(RunLog::directoryPath()), 0700);
        EXPECT_EQ(mode(runsFile()), 0600);
    }
    EXPECT_EQ(texts(RunStore::shared().runs()), QStringList{QStringLiteral("a")});
    ::umask(savedMask);
}

TEST_F(HistoryTest, SavingTurnedOffTouchesNeitherFileNorList)
{
    const DictationRun kept = sampleRun(QStringLiteral("kept"));
    RunLog::record(kept, true);
    const QByteArray before = readFile(runsFile());
    // The store exists before counting starts, so the count covers the refused record alone.
    ChangeCounter changed(RunStore::shared());

    RunLog::record(sampleRun(QStringLiteral("secret")), false);

    EXPECT_EQ(readFile(runsFile()), before);
    EXPECT_EQ(texts(RunStore::shared().runs()), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(changed.count, 0);
}

TEST_F(HistoryTest, RecordingFollowsTheSavePreferenceOfTheSettings)
{
    InMemoryDefaults defaults;
    defaults.set(QStringLiteral("saveTranscripts"), false);
    test::FakeSpeechFramework framework;
    Defaults::setStandard(&defaults);
    SpeechFramework::setShared(&framework);
    RunLog::record(sampleRun(QStringLiteral("secret")));
    EXPECT_TRUE(RunStore::shared().runs().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(runsFile()));

    Settings::shared().setSaveTranscripts(true);
    RunLog::record(sampleRun(QStringLiteral("kept")));
    EXPECT_EQ(texts(RunLog::load()), QStringList{QStringLiteral("kept")});
    // Both objects live in this function, so the global pointers are cleared before they are
    // destroyed.
    Defaults::setStandard(nullptr);
    SpeechFramework::setShared(nullptr);
}

TEST_F(HistoryTest, EveryAppendAndReloadIsAnnounced)
{
    ChangeCounter changed(RunStore::shared());
    RunLog::record(sampleRun(QStringLiteral("a")), true);
    EXPECT_EQ(changed.count, 1);
    RunStore::shared().reload();
    RunStore::shared().reload();
    // One announcement for the append and one for each reload: a reload is announced even when the
    // list comes out the same.
    EXPECT_EQ(changed.count, 3);
}

TEST_F(HistoryTest, ReaderKeepsEveryGoodRecordAmongBrokenLines)
{
    const DictationRun a = sampleRun(QStringLiteral("a"));
    const DictationRun b = sampleRun(QStringLiteral("b"));
    const DictationRun c = sampleRun(QStringLiteral("c"));
    QByteArray missingKey = b.encoded().value();
    // Still valid JSON, but without a required key, so the record is refused.
    missingKey.replace("\"engine\"", "\"engin\"");
    QByteArray invalidUtf8 = b.encoded().value();
    // The byte c3 opens a two-byte character and 28 cannot continue it, so the line is not valid
    // UTF-8.
    invalidUtf8.replace("\"text\":\"b\"", "\"text\":\"b\xc3\x28\"");
    QByteArray crlf = b.encoded().value() + "\r\n";
    QByteArray torn = c.encoded().value();
    // Cuts the line inside its last key, as a write that stopped halfway would.
    torn.chop(7);
    // The run b appears three times: without its key, with a bad byte, and intact with a Windows
    // line end. Only the last one counts, so the result holds a single b.
    writeHistory("\n\n" + line(a) + "garbage {\n" + missingKey + "\n" + invalidUtf8 + "\n\n" + crlf + "   \n" + torn);

    EXPECT_EQ(texts(RunLog::load()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(HistoryTest, ReaderCopesWithATenMegabyteFile)
{
    QByteArray bytes;
    QStringList expected;
    int index = 0;
    while (bytes.size() < 10 * 1024 * 1024) {
        // Two hundred letters of two bytes each, so a reader that works in blocks would often meet
        // a block edge inside a character.
        const QString text = QStringLiteral("record %1 ").arg(index) + QString(200, QChar(u'ж'));
        bytes += line(sampleRun(text));
        expected << text;
        // A broken line after every 97th record, starting with the first, is not added to the
        // expected list, so it must be skipped without losing its neighbours.
        if (index % 97 == 0)
            bytes += "{\"date\":\"broken\x80\"}\n";
        ++index;
    }
    // The file ends in a long line with no closing quote and no newline, which must neither stall
    // the reader nor yield a record.
    bytes += "{\"unterminated\":\"" + QByteArray(64 * 1024, 'x');
    writeHistory(bytes);

    EXPECT_EQ(texts(RunLog::load()), expected);
}

TEST_F(HistoryTest, AnAppendAfterATornLineStartsOnANewLine)
{
    const DictationRun a = sampleRun(QStringLiteral("a"));
    QByteArray torn = sampleRun(QStringLiteral("lost")).encoded().value();
    torn.chop(10);
    writeHistory(line(a) + torn);

    const DictationRun b = sampleRun(QStringLiteral("b"));
    RunLog::record(b, true);

    // The torn bytes stay as they are and a newline goes in front of the new record. Without it, b
    // would join the torn line and be lost as well.
    EXPECT_EQ(readFile(runsFile()), line(a) + torn + '\n' + line(b));
    EXPECT_EQ(texts(RunLog::load()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(HistoryTest, AnUnencodableRunIsListedUntilTheNextReloadOnly)
{
    RunLog::record(sampleRun(QStringLiteral("a")), true);
    DictationRun broken = sampleRun(QStringLiteral("nan"));
    // NaN has no JSON form, so nothing reaches the file, yet the store still lists the run until
    // it reads the file again.
    broken.processSeconds = std::numeric_limits<double>::quiet_NaN();
    RunLog::record(broken, true);

    EXPECT_EQ(texts(RunStore::shared().runs()), (QStringList{QStringLiteral("a"), QStringLiteral("nan")}));
    RunStore::shared().reload();
    EXPECT_EQ(texts(RunStore::shared().runs()), QStringList{QStringLiteral("a")});
}

TEST_F(HistoryTest, AFractionOfASecondIsListedUntilTheNextReload)
{
    const DictationRun run = sampleRun(QStringLiteral("a"), "2026-03-04T05:06:07.250Z");
    RunLog::record(run, true);
    // The list holds the run as it was handed over, while the file holds whole seconds, so the
    // date changes from .250 to .000 at the reload.
    EXPECT_EQ(RunStore::shared().runs().first().date, utc("2026-03-04T05:06:07.250Z"));
    RunStore::shared().reload();
    EXPECT_EQ(RunStore::shared().runs().first().date, utc("2026-03-04T05:06:07Z"));
}

TEST_F(HistoryTest, DeleteRewritesWithoutEveryRecordOfThatIdAndDropsBrokenLines)
{
    const DictationRun a = sampleRun(QStringLiteral("a"));
    const DictationRun b = sampleRun(QStringLiteral("b"));
    DictationRun bAgain = sampleRun(QStringLiteral("b again"));
    // Two records share one id, and a delete must take both.
    bAgain.id = b.id;
    const DictationRun c = sampleRun(QStringLiteral("c"));
    writeHistory(line(a) + line(b) + "garbage\n" + line(bAgain) + line(c));
    ChangeCounter changed(RunStore::shared());

    RunLog::delete_(b);

    EXPECT_EQ(readFile(runsFile()), line(a) + line(c));
    EXPECT_EQ(texts(RunStore::shared().runs()), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    // How often a delete announces itself is left open; it must do so at least once.
    EXPECT_GE(changed.count, 1);

    RunLog::delete_(a);
    RunLog::delete_(c);
    // Deleting the last run leaves an empty file in place; only clear() removes the file.
    EXPECT_TRUE(QFileInfo::exists(runsFile()));
    EXPECT_EQ(readFile(runsFile()), QByteArray());
    EXPECT_TRUE(RunStore::shared().runs().isEmpty());
}

TEST_F(HistoryTest, ARecordWithoutIdIsRemovedByTheSecondDelete)
{
    const QByteArray noId =
        R"({"date":"2026-03-04T05:06:07Z","engine":"e","audioSeconds":1,"processSeconds":0.5,"text":"anonymous"})";
    const DictationRun other = sampleRun(QStringLiteral("other"));
    writeHistory(noId + '\n' + line(other));

    // This copy carries the id made when the store loaded the line, an id that is nowhere in the
    // file.
    const DictationRun listed = RunStore::shared().runs().first();
    RunLog::delete_(listed);
    // The id it had in the list matched nothing; the rewrite gave it a stored id.
    ASSERT_EQ(texts(RunStore::shared().runs()), (QStringList{QStringLiteral("anonymous"), QStringLiteral("other")}));
    EXPECT_TRUE(readFile(runsFile()).startsWith("{\"id\":\""));

    // The list now carries the id stored by the rewrite, so this time the delete finds its record.
    RunLog::delete_(RunStore::shared().runs().first());
    EXPECT_EQ(readFile(runsFile()), line(other));
}

TEST_F(HistoryTest, ClearRemovesTheFileButNotTheFolder)
{
    RunLog::record(sampleRun(QStringLiteral("a")), true);
    RunLog::clear();
    EXPECT_FALSE(QFileInfo::exists(runsFile()));
    EXPECT_TRUE(QFileInfo(RunLog::directoryPath()).isDir());
    EXPECT_TRUE(RunStore::shared().runs().isEmpty());
    RunLog::clear(); // no file: nothing to fail
    EXPECT_TRUE(RunStore::shared().runs().isEmpty());
}

TEST_F(HistoryTest, DirectoryExistsSeesAnyItemAndCreatesNothing)
{
    // The launch-at-login default takes an existing folder as a sign of earlier use, so asking
    // must not create it.
    EXPECT_FALSE(RunLog::directoryExists());
    EXPECT_FALSE(QFileInfo::exists(RunLog::directoryPath()));
    // Loading does create the folder, even with nothing to read. Code that wants to know about
    // earlier use has to ask first.
    RunLog::load();
    EXPECT_TRUE(RunLog::directoryExists());

    QDir(RunLog::directoryPath()).removeRecursively();
    writeFile(RunLog::directoryPath(), "not a folder");
    EXPECT_TRUE(RunLog::directoryExists());
    // Nothing works with a file there, and nothing fails loudly either.
    RunLog::record(sampleRun(QStringLiteral("a")), true);
    EXPECT_TRUE(RunLog::load().isEmpty());
    EXPECT_EQ(readFile(RunLog::directoryPath()), QByteArray("not a folder"));
}

TEST_F(HistoryTest, AFolderStandingAtTheHistoryFileFailsQuietly)
{
    // Makes a directory named runs.jsonl, so opening the history for reading or writing fails.
    QDir().mkpath(runsFile());
    RunLog::record(sampleRun(QStringLiteral("a")), true);
    EXPECT_EQ(texts(RunStore::shared().runs()), QStringList{QStringLiteral("a")});
    RunLog::delete_(sampleRun(QStringLiteral("b")));
    // The delete leaves the list as read back from disk, where nothing can be read, so the run
    // that was never saved disappears too.
    EXPECT_TRUE(RunStore::shared().runs().isEmpty());
    EXPECT_TRUE(QFileInfo(runsFile()).isDir());
    RunLog::clear();
    EXPECT_TRUE(QFileInfo(runsFile()).isDir());
}

TEST_F(HistoryTest, AFailedRewriteLeavesTheOldFileWhole)
{
    const DictationRun a = sampleRun(QString(400, QLatin1Char('a')));
    const DictationRun b = sampleRun(QString(400, QLatin1Char('b')));
    const DictationRun c = sampleRun(QString(400, QLatin1Char('c')));
    const QByteArray original = line(a) + line(b) + line(c);
    writeHistory(original);
    {
        // The rewrite without c needs two lines of more than 400 bytes each, but the limit allows
        // one line and 10 bytes, so it fails partway. The inner scope ends the limit before the
        // checks.
        test::FileSizeLimit limit(line(a).size() + 10);
        ASSERT_TRUE(limit.ok());
        RunLog::delete_(c);
    }
    EXPECT_EQ(readFile(runsFile()), original);
    EXPECT_EQ(RunStore::shared().runs().size(), 3);
    // No half-written temporary file may stay beside the history.
    EXPECT_EQ(QDir(RunLog::directoryPath()).entryList(QDir::Files), QStringList{QStringLiteral("runs.jsonl")});
}

TEST_F(HistoryTest, AFailedAppendLosesNoEarlierRecordAndTheNextAppendStillReads)
{
    const DictationRun a = sampleRun(QStringLiteral("a"));
    RunLog::record(a, true);
    const DictationRun big = sampleRun(QString(4000, QLatin1Char('x')));
    {
        // The first record already fills line(a), so the 4000-letter record gets at most 100 bytes
        // onto the disk.
        test::FileSizeLimit limit(line(a).size() + 100);
        ASSERT_TRUE(limit.ok());
        RunLog::record(big, true); // torn after 100 bytes
    }
    const DictationRun b = sampleRun(QStringLiteral("b"));
    RunLog::record(b, true);
    // Only the start is compared, because the torn bytes of the big record remain between a and b.
    EXPECT_TRUE(readFile(runsFile()).startsWith(line(a)));
    EXPECT_EQ(texts(RunLog::load()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(HistoryTest, ADataFolderUnderARegularFileFailsQuietly)
{
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = QString::fromUtf8(savedHome) + QStringLiteral("/blocker");
    QDir().mkpath(QString::fromUtf8(savedHome));
    writeFile(blocker, "plain file");
    // No folder can be made below a plain file, so every attempt to create the data folder fails
    // from here on.
    qputenv("XDG_DATA_HOME", (blocker + QStringLiteral("/data")).toUtf8());

    EXPECT_FALSE(RunLog::directoryExists());
    RunLog::record(sampleRun(QStringLiteral("a")), true);
    // The run is listed although saving failed; the fresh load below finds nothing.
    EXPECT_EQ(RunStore::shared().runs().size(), 1);
    EXPECT_TRUE(RunLog::load().isEmpty());
    RunLog::delete_(sampleRun(QStringLiteral("a")));
    RunLog::clear();
    EXPECT_FALSE(RunLog::directoryExists());
    EXPECT_EQ(readFile(blocker), QByteArray("plain file"));

    // The folder path follows this variable, so later tests would use the blocked place if it were
    // not put back.
    qputenv("XDG_DATA_HOME", savedHome);
}

} // namespace
} // namespace zelk
