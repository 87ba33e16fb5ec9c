/*
 * These tests drive AtomicFile::write and the PrivateFiles helpers against real files and folders
 * in temporary directories, then look at what is left on disk. The write tests cover content,
 * failure, leftover files and permission bits; the folder tests cover creating, narrowing and
 * leaving alone. Modes are read back through one stat helper. Tests that depend on the
 * process-wide umask set it themselves and put the old one back at the end. Several cases first
 * put the disk in a state that a wrong implementation would leave visible.
 */
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFiles.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zelk {
namespace {

using test::readFile;
using test::writeFile;

// gtest builds a new fixture for each test, so no test sees another's files; QTemporaryDir deletes
// the folder when the fixture goes.
class AtomicFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Initialised from dir, so it must stay declared after dir: members are built in declaration
    // order.
    QString path = dir.path() + QStringLiteral("/data.txt");

    // Hidden and system entries are included because a temporary file may have a dot name, which a
    // plain listing would miss.
    QStringList filesInFolder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
};

TEST_F(AtomicFileTest, CreatesAndReplacesWholeFiles)
{
    EXPECT_TRUE(AtomicFile::write(path, "first\n"));
    EXPECT_EQ(readFile(path), QByteArray("first\n"));
    EXPECT_TRUE(AtomicFile::write(path, "second, longer\n"));
    EXPECT_EQ(readFile(path), QByteArray("second, longer\n"));
    // Empty content is a valid write: the file is cut to zero bytes, neither refused nor removed.
    EXPECT_TRUE(AtomicFile::write(path, QByteArray()));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("data.txt")});
}

// A write cut short (a full disk, a size limit) must not be committed: the old file stays.
TEST_F(AtomicFileTest, ShortWriteLeavesTheOldFileWhole)
{
    writeFile(path, "old content that must survive\n");
    // 65536 bytes against a limit of 1024, so the write cannot complete.
    const QByteArray large(64 * 1024, 'x');
    QString error;
    // Starts as true so that the check below can pass only through the result of the write.
    bool written = true;
    {
        // The limit object lives only in this block, so it is destroyed before the checks read
        // files or gtest prints anything.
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
    // This makes a directory named data.txt, exactly where the file would go.
    ASSERT_TRUE(QDir().mkpath(path));
    QString error;
    EXPECT_FALSE(AtomicFile::write(path, "x", &error));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_FALSE(error.isEmpty());
}

// Gives the permission bits with setuid, setgid and sticky, or -1 if stat fails, which no real
// mode can equal. stat follows links, so a link yields the mode of its target.
int modeOf(const QString& item)
{
    struct stat info {};
    return ::stat(QFile::encodeName(item).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST_F(AtomicFileTest, GivesTheAskedPermissionsToNewAndReplacedFiles)
{
    // Under mask 022 a file created with the usual 0666 comes out as 0644, so the 0600 below must
    // come from the request and not from the environment.
    const mode_t savedMask = ::umask(022);
    EXPECT_TRUE(AtomicFile::write(path, "new\n", nullptr, PrivateFiles::kFile));
    EXPECT_EQ(modeOf(path), 0600);
    // Widened first, so that a write which merely kept the old mode would show 0644 and fail.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_TRUE(AtomicFile::write(path, "replaced\n", nullptr, PrivateFiles::kFile));
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(readFile(path), QByteArray("replaced\n"));
    // Without a wish, a replaced file keeps its permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // 0640 is neither the 0600 asked for earlier nor the 0644 the mask would give a new file, so
    // it can come only from the file being replaced.
    EXPECT_TRUE(AtomicFile::write(path, "kept\n"));
    EXPECT_EQ(modeOf(path), 0640);
    ::umask(savedMask);
}

TEST(PrivateFilesTest, FoldersAreMadeAndNarrowedToTheOwner)
{
    QTemporaryDir dir;
    const mode_t savedMask = ::umask(022);
    struct Row {
        const char* name;
        const char* folder;
        int existingMode; // -1: missing
    };
    // In each row the folder must end as 0700. The 0750 row matters because nobody else can write
    // there, yet the group can still list and enter it, so it has to be narrowed as well.
    const Row rows[] = {
        {"missing with missing parents", "a/b/c", -1},
        {"existing and open to others", "open", 0755},
        {"existing and already private", "private", 0700},
        {"existing without group write only", "group", 0750},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = dir.filePath(QString::fromUtf8(row.folder));
        if (row.existingMode >= 0) {
            ASSERT_TRUE(QDir().mkpath(folder));
            // A separate chmod is needed because the mode mkpath gives depends on the umask.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(row.existingMode)), 0);
        }
        QString error;
        EXPECT_TRUE(PrivateFiles::makeFolder(folder, &error)) << error.toStdString();
        EXPECT_EQ(modeOf(folder), 0700);
    }
    // Parents it made are private too; parents that stood there are left alone.
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a"))), 0700);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a/b"))), 0700);
    // Measured rather than assumed, since QTemporaryDir chooses the mode of its own folder.
    const int rootMode = modeOf(dir.path());
    EXPECT_TRUE(PrivateFiles::makeFolder(dir.filePath(QStringLiteral("x"))));
    EXPECT_EQ(modeOf(dir.path()), rootMode);

    // A file where the folder should be is reported with the system's reason.
    writeFile(dir.filePath(QStringLiteral("file")), "x");
    QString error;
    // Two failures: here the path itself is a regular file, and further down a parent of the path
    // is one.
    EXPECT_FALSE(PrivateFiles::makeFolder(dir.filePath(QStringLiteral("file")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(PrivateFiles::makeFolder(dir.filePath(QStringLiteral("file/below")), &error));

    // Narrowing a file: a wide one becomes rw-------; a missing one stays missing.
    const QString file = dir.filePath(QStringLiteral("file"));
    // The mode is widened to 0664 so that narrowing has group and other bits to take away.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0664), 0);
    PrivateFiles::narrow(file);
    EXPECT_EQ(modeOf(file), 0600);
    PrivateFiles::narrow(dir.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    ::umask(savedMask);
}

// A data folder that is a link (to a shared folder, say) or that belongs to another user is
// used as it stands: its permissions, setgid included, are never changed, and the log says so.
TEST(PrivateFilesTest, ALinkedOrForeignFolderIsUsedAsItStands)
{
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // 02775 carries the setgid bit, which modeOf keeps in its 07777 mask, so losing it would be
    // noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
    const QString foreign = dir.filePath(QStringLiteral("foreign"));
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0755), 0);
    // Giving a folder to another user normally takes root, so without it the foreign row is left
    // out and just the link row runs.
    const bool canGiveAway = ::geteuid() == 0;
    if (canGiveAway) {
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 4321, 4321), 0);
    }

    struct Row {
        const char* name;
        QString folder;   // what makeFolder is given
        QString standing; // what must keep its permissions
        int mode;
        const char* logged;
    };
    std::vector<Row> rows = {
        {"a link to a shared folder", dir.filePath(QStringLiteral("ZELK")), shared, 02775, "is a link"},
    };
    if (canGiveAway)
        rows.push_back({"a folder of another user", foreign, foreign, 0755, "belongs to another user"});
    // The link is the first row's folder and points to shared. The foreign row is appended, so
    // front() is the link row in both cases.
    ASSERT_TRUE(QFile::link(shared, rows.front().folder));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so a message from an earlier row cannot satisfy a later one.
        test::LogCapture log;
        QString error;
        EXPECT_TRUE(PrivateFiles::makeFolder(row.folder, &error)) << error.toStdString();
        EXPECT_EQ(modeOf(row.standing), row.mode);
        EXPECT_TRUE(log.lines().join(u'\n').contains(QString::fromUtf8(row.logged))) << log.lines().join(u'\n').toStdString();
    }
}

} // namespace
} // namespace zelk
