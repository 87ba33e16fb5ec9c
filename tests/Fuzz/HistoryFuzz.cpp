// The dictation history file: one JSON record per line, which the user or another program may
// have edited, and which an interrupted write may have cut. Every line is read on its own;
// lines that do not decode are skipped. A record that reads back must be written back (by a
// delete's rewrite) as a line that reads as the same record, and a line in the written form
// stays the same bytes.

#include "FuzzTarget.h"
#include "QtFuzzEnvironment.h"

#include "ZELK/History/DictationRun.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/History/RunStore.h"

#include <QDate>
#include <QTime>
#include <QUuid>

#include <cmath>

using zelk::DictationRun;
using zelk::RunLog;
using zelk::RunStore;
using zelk::fuzz::expect;

namespace {

// The date as the file keeps it: whole seconds.
QDateTime wholeSeconds(const QDateTime& date)
{
    QDateTime utc = date.toUTC();
    const QTime time = utc.time();
    utc.setTime(QTime(time.hour(), time.minute(), time.second()));
    return utc;
}

bool sameRecord(const DictationRun& a, const DictationRun& b, bool compareIds)
{
    return (!compareIds || a.id == b.id) && wholeSeconds(a.date) == wholeSeconds(b.date) && a.engine == b.engine
        && a.audioSeconds == b.audioSeconds && a.processSeconds == b.processSeconds
        && std::signbit(a.audioSeconds) == std::signbit(b.audioSeconds)
        && std::signbit(a.processSeconds) == std::signbit(b.processSeconds) && a.text == b.text
        && a.corrections == b.corrections;
}

void checkRecord(const DictationRun& run)
{
    expect(run.date.isValid(), "a record reads with an invalid date");
    expect(std::isfinite(run.audioSeconds) && std::isfinite(run.processSeconds), "a record reads with a number JSON cannot hold");

    const std::optional<QByteArray> line = run.encoded();
    expect(line.has_value(), "a record that reads cannot be written back");
    expect(!line->contains('\n'), "a written record spans two lines");
    const std::optional<DictationRun> again = DictationRun::decoded(*line);
    expect(again.has_value(), "a written record does not read back");
    expect(sameRecord(run, *again, true), "a written record reads back as another record");
    expect(again->encoded() == line, "a record in the written form is not written back byte for byte");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelk::fuzz::prepareQtProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zelk::fuzz::beginQtInput();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = RunLog::runsPath();
    zelk::fuzz::writeWholeFile(path, bytes);

    const QList<DictationRun> read = RunLog::load();
    for (const DictationRun& run : read)
        checkRecord(run);

    // A new record is appended on a line of its own, also after a torn last line.
    const DictationRun added(QUuid::createUuid(), QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC),
                             QStringLiteral("Apple (streaming)"), 1.5, 0.25, QStringLiteral("appended"), std::nullopt);
    RunLog::record(added, true);
    const QList<DictationRun> runs = RunLog::load();
    expect(runs.size() == read.size() + 1 && runs.back() == added, "an appended record does not read back last");
    for (qsizetype i = 0; i < read.size(); ++i)
        expect(sameRecord(read[i], runs[i], false), "an append changed an earlier record");

    // A delete that matches nothing rewrites every record that read; the store then holds what
    // the rewritten file reads as, which must be the same records in the same order.
    RunLog::delete_(DictationRun(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), QString(), 0, 0, QString(), {}));
    const QList<DictationRun>& rewritten = RunStore::shared().runs();
    expect(rewritten.size() == runs.size(), "a rewrite lost or added records");
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // A record without an id was given a new one when the rewrite read the file.
        expect(sameRecord(runs[i], rewritten[i], false), "a rewrite changed a record");
    }

    QByteArray expected;
    for (const DictationRun& run : rewritten)
        expected += *run.encoded() + '\n';
    expect(zelk::fuzz::readWholeFile(path, "the rewritten history file cannot be read") == expected, "the rewritten file is not the records' lines");
    expect(RunLog::load() == rewritten, "the rewritten file reads as other records");
    return 0;
}
