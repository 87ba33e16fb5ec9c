/*
 * Runs the benchmark runner and its summary script on temporary folders, with small shell programs
 * in place of real benchmarks. One test reads from a log which entries of a build folder were
 * started and in what order, and checks how that decides the runner's success. Another lets the
 * programs write fixed JSON results and compares lines of the table the runner prints. The last
 * hands damaged result files straight to the summary script. Both table tests look a figure up by
 * its title and compare the line with its column padding collapsed.
 */
#include "TestFiles.h"
#include "TextPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::readFile;
using test::writeFile;

// What the build folder holds under a name.
enum class Kind {
    program,        // an executable that succeeds
    failingProgram, // an executable that fails
    folder,         // a folder, as CMake leaves bench_<name>_autogen beside the programs
    plainFile,      // a file that is not executable
};

struct Item {
    const char* name;
    Kind kind;
};

// Builds one folder for each row, runs the script on it and compares the log with the expected
// names. The log shows both a program left out and an entry started by mistake.
TEST(RunBenchmarks, RunsEveryProgramAndOnlyPrograms)
{
    struct Row {
        const char* name;
        std::vector<Item> items;
        const char* ran; // the programs that ran, in order
        bool succeeds;
    };
    // In the first row bench_notes.txt has the prefix but is not executable, and other is
    // executable but lacks the prefix, so neither may run. In the second, bench_c must still run
    // after bench_a exits with 3, yet the whole run must not succeed. A folder without programs
    // counts as a failure too.
    const std::vector<Row> rows = {
        {"folders among the programs",
         {{"bench_a", Kind::program},
          {"bench_a_autogen", Kind::folder},
          {"bench_b", Kind::program},
          {"bench_c_autogen", Kind::folder},
          {"bench_notes.txt", Kind::plainFile},
          {"other", Kind::program}},
         "bench_a\nbench_b\n",
         true},
        {"a failure stops nothing",
         {{"bench_a", Kind::failingProgram}, {"bench_b_autogen", Kind::folder}, {"bench_c", Kind::program}},
         "bench_a\nbench_c\n",
         false},
        {"no programs", {{"bench_a_autogen", Kind::folder}}, "", false},
    };
    for (const Row& row : rows) {
        QTemporaryDir build;
        // The log lies beside the bench folder and not in it, so it is never one of the entries
        // the script looks through.
        const QString ranLog = build.filePath(QStringLiteral("ran.log"));
        const QString bench = build.filePath(QStringLiteral("bench"));
        ASSERT_TRUE(QDir().mkpath(bench));
        for (const Item& item : row.items) {
            const QString path = bench + u'/' + QLatin1String(item.name);
            switch (item.kind) {
            case Kind::program:
            case Kind::failingProgram:
                // Each program appends its own name, so the log keeps the order of the runs;
                // overwriting it would leave only the last name.
                writeFile(path, "#!/bin/sh\necho " + QByteArray(item.name) + " >> '" + ranLog.toUtf8() + "'\n"
                                    + (item.kind == Kind::program ? "exit 0\n" : "exit 3\n"));
                // The execute permission is what sets these files apart from the plainFile kind.
                ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
                break;
            case Kind::folder:
                // A folder normally carries the execute permission as well, so a check of that
                // permission alone would take it for a program.
                ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
                break;
            case Kind::plainFile:
                writeFile(path, "notes\n");
                break;
            }
        }

        QProcess runner;
        runner.start(QStringLiteral("bash"), {QStringLiteral(ZELK_RUN_BENCHMARKS), bench});
        ASSERT_TRUE(runner.waitForFinished(60'000)) << row.name;
        EXPECT_EQ(QString::fromUtf8(readFile(ranLog)), QString::fromUtf8(row.ran)) << row.name;
        // An exit code means something only after a normal exit, so both are checked before a run
        // counts as a success.
        EXPECT_EQ(runner.exitStatus() == QProcess::NormalExit && runner.exitCode() == 0, row.succeeds)
            << row.name << ": " << runner.readAllStandardError().constData();
    }
}

// The summary's line for a figure: the line that starts with its title.
QString summaryLine(const QString& output, const QString& title)
{
    for (const QString& line : output.split(u'\n')) {
        // The two spaces required after the title keep it from matching a longer title that merely
        // begins the same way.
        if (line.startsWith(title + QStringLiteral("  ")))
            return line.simplified();
    }
    // An empty text equals none of the expected lines, so a figure missing from the table fails
    // its comparison.
    return QString();
}

// A program that writes `json` to the file named by its --benchmark_out= argument, then exits
// with `status`.
QByteArray jsonProgram(const QByteArray& json, int status)
{
    // The loop strips the option's name, so --benchmark_out=/tmp/a.json leaves /tmp/a.json in out.
    // The quoted END keeps the shell from expanding anything in the JSON. The file is written
    // before the exit, so a failing program leaves one behind too; with empty json it holds just a
    // line break.
    return "#!/bin/sh\nfor a in \"$@\"; do case $a in --benchmark_out=*) out=${a#--benchmark_out=};; esac; done\n"
           "cat > \"$out\" <<'END'\n"
        + json + "\nEND\nexit " + QByteArray::number(status) + "\n";
}

// Covers the whole path from programs to table: the runner passes each one a result file, and the
// table must show figures, goals and verdicts, or the reason why a figure is absent.
TEST(RunBenchmarks, EndsWithOneTableOfFiguresAgainstTheirGoals)
{
    struct Program {
        const char* name;
        QByteArray json;
        int status;
    };
    struct Row {
        const char* title;
        const char* line; // the figure's line of the table, spaces collapsed
    };
    // The times come in different units on purpose, since the table shows them all in
    // milliseconds: 7250 us becomes 7.25, 41000 ns becomes 0.041 and 0.0425 s becomes 42.5. The
    // search benchmark has an iteration of 90 ms and a mean of 30 ms; the mean must win, as 90
    // would miss the goal of 50.
    const std::vector<Program> programs = {
        {"bench_audio_path",
         R"({"benchmarks": [{"name": "secondOfAudioThroughCapture/real_time", "run_type": "iteration",
              "real_time": 2500.0, "time_unit": "us", "percent_of_a_core": 0.25}]})",
         0},
        {"bench_dictation_run",
         R"({"benchmarks": [{"name": "releaseToInsertion/words:200/entries:200/manual_time", "run_type": "iteration",
              "real_time": 7250.0, "time_unit": "us"}]})",
         0},
        {"bench_hud",
         R"({"benchmarks": [{"name": "BM_LevelUpdate", "run_type": "iteration", "real_time": 41000, "time_unit": "ns"},
              {"name": "BM_TranscriptUpdateGrowing", "run_type": "iteration", "error_occurred": true,
               "error_message": "no screen"}]})",
         0},
        {"bench_model_download", "", 1},
        // Idle memory comes in two figures, each against its own goal: with the model loaded
        // and after the idle unload.
        {"bench_launch",
         R"({"benchmarks": [{"name": "launchToReady/iterations:5/manual_time", "run_type": "iteration",
              "real_time": 180, "time_unit": "ms", "idle_rss_loaded_MB": 127.0, "idle_rss_unloaded_MB": 71.5}]})",
         0},
        {"bench_application",
         R"({"benchmarks": [{"name": "pressToCaptureRunning/iterations:10/manual_time", "run_type": "iteration",
              "real_time": 0.0425, "time_unit": "s"}]})",
         0},
        {"bench_history_list",
         R"({"benchmarks": [
              {"name": "searchKeystroke/real_time", "run_type": "iteration", "real_time": 90, "time_unit": "ms"},
              {"name": "searchKeystroke/real_time", "run_type": "aggregate", "aggregate_name": "mean", "real_time": 30, "time_unit": "ms"}]})",
         0},
    };
    // A dash stands for a figure without a value, and the text at the end tells the causes apart:
    // an error inside the benchmark, a program that failed, or a figure that no program delivered,
    // such as press to capsule shown.
    const std::vector<Row> rows = {
        {"audio path, CPU per second of audio", "audio path, CPU per second of audio 0.25 % < 1 % met"},
        {"release to text handed to insertion (200 words, 200 entries)",
         "release to text handed to insertion (200 words, 200 entries) 7.25 ms ≤ 5 ms MISSED"},
        {"capsule: level update", "capsule: level update 0.041 ms report only"},
        {"capsule: transcript update while growing", "capsule: transcript update while growing - report only error: no screen"},
        {"model download: last byte to installed", "model download: last byte to installed - < 100 ms bench_model_download failed"},
        {"history: one search keystroke in 20,000 records", "history: one search keystroke in 20,000 records 30.0 ms < 50 ms met"},
        {"press to capture running", "press to capture running 42.5 ms ≤ 100 ms met"},
        {"press to capsule shown", "press to capsule shown - ≤ 50 ms not measured"},
        {"idle memory, system engine's model loaded (RSS)",
         "idle memory, system engine's model loaded (RSS) 127 MB < 150 MB met"},
        {"idle memory after the idle unload (RSS)", "idle memory after the idle unload (RSS) 71.5 MB < 60 MB MISSED"},
    };

    QTemporaryDir build;
    const QString bench = build.filePath(QStringLiteral("bench"));
    ASSERT_TRUE(QDir().mkpath(bench));
    for (const Program& program : programs) {
        const QString path = bench + u'/' + QLatin1String(program.name);
        writeFile(path, jsonProgram(program.json, program.status));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QProcess runner;
    runner.start(QStringLiteral("bash"), {QStringLiteral(ZELK_RUN_BENCHMARKS), bench});
    ASSERT_TRUE(runner.waitForFinished(60'000));
    // bench_model_download exits with 1, which must show in the runner's own exit code and still
    // not keep the table from being printed.
    EXPECT_NE(runner.exitCode(), 0) << "a program failed";
    // Only standard output is read, so the table has to be printed there.
    const QString output = QString::fromUtf8(runner.readAllStandardOutput());
    for (const Row& row : rows)
        EXPECT_EQ(summaryLine(output, QString::fromUtf8(row.title)), QString::fromUtf8(row.line)) << output.toStdString();
}

// Calls the summary script without the runner, on a folder that holds just two result files, each
// named after its program without the bench_ prefix.
TEST(RunBenchmarks, SummaryOfUnreadableResultsStillPrintsEveryFigure)
{
    QTemporaryDir results;
    // The two files are damaged in different ways: the first is not JSON at all and counts as no
    // results, while the second parses but its benchmark has no real_time, which gets a message of
    // its own.
    writeFile(results.filePath(QStringLiteral("audio_path.json")), "{ not json");
    writeFile(results.filePath(QStringLiteral("hud.json")), R"({"benchmarks": [{"name": "BM_LevelUpdate"}]})");
    QProcess summary;
    summary.start(QStringLiteral("python3"), {QStringLiteral(ZELK_BENCH_SUMMARY), results.path()});
    ASSERT_TRUE(summary.waitForFinished(60'000));
    // Unreadable results are reported in the table and not through the exit code, which stays 0.
    EXPECT_EQ(summary.exitCode(), 0) << summary.readAllStandardError().constData();
    const QString output = QString::fromUtf8(summary.readAllStandardOutput());
    EXPECT_EQ(summaryLine(output, QStringLiteral("audio path, CPU per second of audio")),
              QStringLiteral("audio path, CPU per second of audio - < 1 % bench_audio_path wrote no results"));
    EXPECT_EQ(summaryLine(output, QStringLiteral("capsule: level update")),
              QStringLiteral("capsule: level update - report only no time in the results"));
}

} // namespace
} // namespace zelk
