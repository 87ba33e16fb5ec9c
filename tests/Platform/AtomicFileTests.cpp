#include "FileSizeLimit.h"
#include "Platform/Files/AtomicFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::readFile;
using test::writeFile;

class AtomicFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/data.txt");

    QStringList filesInFolder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
};

TEST_F(AtomicFileTest, CreatesAndReplacesWholeFiles)
{
    EXPECT_TRUE(AtomicFile::write(path, "first\n"));
    EXPECT_EQ(readFile(path), QByteArray("first\n"));
    EXPECT_TRUE(AtomicFile::write(path, "second, longer\n"));
    EXPECT_EQ(readFile(path), QByteArray("second, longer\n"));
    EXPECT_TRUE(AtomicFile::write(path, QByteArray()));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("data.txt")});
}

// A write cut short (a full disk, a size limit) must not be committed: the old file stays.
TEST_F(AtomicFileTest, ShortWriteLeavesTheOldFileWhole)
{
    writeFile(path, "old content that must survive\n");
    const QByteArray large(64 * 1024, 'x');
    QString error;
    bool written = true;
    {
        test::FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        written = AtomicFile::write(path, large, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(path), QByteArray("old content that must survive\n"));
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("data.txt")}) << "no temporary file is left behind";
}

TEST_F(AtomicFileTest, DirectoryInTheWayIsNotReplaced)
{
    ASSERT_TRUE(QDir().mkpath(path));
    QString error;
    EXPECT_FALSE(AtomicFile::write(path, "x", &error));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace zelk
