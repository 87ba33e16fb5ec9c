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

TEST(RunBenchmarks, RunsEveryProgramAndOnlyPrograms)
{
    struct Row {
        const char* name;
        std::vector<Item> items;
        const char* ran; // the programs that ran, in order
        bool succeeds;
    };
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
        const QString ranLog = build.filePath(QStringLiteral("ran.log"));
        const QString bench = build.filePath(QStringLiteral("bench"));
        ASSERT_TRUE(QDir().mkpath(bench));
        for (const Item& item : row.items) {
            const QString path = bench + u'/' + QLatin1String(item.name);
            switch (item.kind) {
            case Kind::program:
            case Kind::failingProgram:
                writeFile(path, "#!/bin/sh\necho " + QByteArray(item.name) + " >> '" + ranLog.toUtf8() + "'\n"
                                    + (item.kind == Kind::program ? "exit 0\n" : "exit 3\n"));
                ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
                break;
            case Kind::folder:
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
        EXPECT_EQ(runner.exitStatus() == QProcess::NormalExit && runner.exitCode() == 0, row.succeeds)
            << row.name << ": " << runner.readAllStandardError().constData();
    }
}

} // namespace
} // namespace zelk
