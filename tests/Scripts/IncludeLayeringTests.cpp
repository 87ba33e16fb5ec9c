// scripts/check-includes keeps every include of the application running downward: it passes
// on the real tree and names the file and rule of an include that runs upward.

#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

// exitCode keeps its -1 when the script did not start, crashed or ran past the time limit, so a
// test that expects 0 or 1 fails then instead of taking an unfinished run for a verdict.
struct Result {
    int exitCode = -1;
    QString output;
};

Result check(const QString& sourceRoot)
{
    QProcess process;
    // Both channels go into one text, so a report is found whether the script prints it to
    // standard output or to standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), {QStringLiteral(ZELK_CHECK_INCLUDES), sourceRoot});
    Result result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

TEST(IncludeLayeringTest, TheSourceTreeHasNoUpwardInclude)
{
    const Result result = check(QStringLiteral(ZELK_SOURCE_ROOT));
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

// One broken rule: file is created under a temporary root with include as its second include, and
// rule is text that the script's output must contain.
struct UpwardCase {
    const char* file;
    const char* include;
    const char* rule;
};

class UpwardIncludeTest : public ::testing::TestWithParam<UpwardCase> {};

TEST_P(UpwardIncludeTest, IsReportedWithItsFileAndRule)
{
    const UpwardCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A downward include beside the upward one must not be reported.
    const QString path = root.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    test::writeFile(path, QByteArray("#include \"Runtime/Task.h\"\n#include \"") + c.include + "\"\n");

    const Result result = check(root.path());
    // Exactly 1 is expected, so a run that ended without a verdict, which gives -1, does not count
    // as a report.
    EXPECT_EQ(result.exitCode, 1);
    // For the first case this looks for ZELK/Core/Engines.cpp:2: in the output, the path being
    // relative to the root.
    EXPECT_TRUE(result.output.contains(QString::fromLatin1(c.file) + QStringLiteral(":2:"))) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QString::fromLatin1(c.rule))) << result.output.toStdString();
    EXPECT_FALSE(result.output.contains(QStringLiteral("Runtime/Task.h")));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UpwardIncludeTest,
    ::testing::Values(
        UpwardCase{"ZELK/Core/Engines.cpp", "ZELK/Transcription/AppleSpeechEngine.h",
                   "ZELK/Core must not include from ZELK/Transcription"},
        UpwardCase{"ZELK/History/RunLog.cpp", "ZELK/Core/DictationController.h",
                   "ZELK/History must not include from ZELK/Core"},
        UpwardCase{"ZELK/Settings/Settings.h", "ZELK/UI/Kit/Look.h", "ZELK/Settings must not include from ZELK/UI"},
        UpwardCase{"ZELK/UI/Kit/Glass.cpp", "ZELK/UI/Capsule/HUDView.h",
                   "ZELK/UI/Kit must not include from ZELK/UI/Capsule"},
        UpwardCase{"ZELK/UI/Library/MainWindow.cpp", "ZELK/ZELKApp/AppDelegate.h",
                   "ZELK/UI must not include from ZELK/ZELKApp"},
        UpwardCase{"Platform/X11/Display.cpp", "ZELK/Settings/Settings.h", "Platform must not include from ZELK"}));

TEST(IncludeLayeringTest, ATreeWithOnlyDownwardIncludesPasses)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("ZELK/UI/Capsule")));
    // Capsule may include from Kit, the reverse of the Kit case above, so the order of the two
    // folders counts and not merely that they differ.
    test::writeFile(root.filePath(QStringLiteral("ZELK/UI/Capsule/HUDView.cpp")),
                    "#include \"ZELK/UI/Kit/Look.h\"\n#include \"ZELK/Core/DictationState.h\"\n");
    const Result result = check(root.path());
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

} // namespace
} // namespace zelk
