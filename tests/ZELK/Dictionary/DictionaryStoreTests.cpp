/*
 * Exercises DictionaryStore, which keeps a list of entries in step with a text file of one entry
 * per line. The store's own edits go from a refusal check through the list to the file; outside
 * edits come back through a file watch and replace the list with entries under new ids. The tests
 * compare entries by content when ids may change, and use unchanged ids or inodes as proof that
 * nothing was reloaded or saved. Tests that wait for the watch must run the event loop, which
 * spinUntil() does.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "QtWait.h"
#include "ZELK/Dictionary/DictionaryStore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Kind = DictionaryEntry::Kind;

using test::readFile;
using test::writeFile;

// Identifies the file now at the path. A save puts a new file there, so a changed inode shows that
// one took place. A failed stat gives 0, which a caller must rule out before comparing.
ino_t inode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What an entry says, without its id.
struct Shape {
    // A term keeps its text in write and leaves hear empty; a correction uses both.
    Kind kind;
    QString write;
    QString hear;
    bool enabled;
    bool operator==(const Shape&) const = default;
};

// Keeps order and duplicates, so a comparison also catches moved or merged entries. Ids are left
// out because every reading of the file assigns new ones.
std::vector<Shape> shapes(const QList<DictionaryEntry>& entries)
{
    std::vector<Shape> out;
    for (const auto& e : entries)
        out.push_back({e.kind, e.write, e.hear, e.isEnabled});
    return out;
}

// The text is taken as UTF-8, so the rows can hold accented and Cyrillic literals.
Shape term(const char* text, bool enabled = true)
{
    return {Kind::term, QString::fromUtf8(text), QString(), enabled};
}

// Takes the heard text first, in the order of a line in the file. DictionaryEntry's constructor
// takes the written text first, so the two are easily swapped.
Shape correction(const char* hear, const char* write, bool enabled = true)
{
    return {Kind::correction, QString::fromUtf8(write), QString::fromUtf8(hear), enabled};
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// the namespace of Shape.
void PrintTo(const Shape& s, std::ostream* os)
{
    *os << (s.kind == Kind::term ? "term " : "correction ") << s.hear.toStdString() << " -> " << s.write.toStdString()
        << (s.enabled ? "" : " (off)");
}

class DictionaryStoreTest : public ::testing::Test {
protected:
    // Each path is built from the one above it, so the order of these members must stay. The
    // folder itself does not exist yet: a store creates it, or a test that needs a file beforehand
    // calls mkpath().
    QTemporaryDir root;
    QString folder = root.path() + QStringLiteral("/ZELK");
    QString path = folder + QStringLiteral("/dictionary.txt");

    // The header ends with its own line feed, so the first entry's line can follow directly. With
    // no entries the file is the header plus one more line feed.
    QByteArray headerBytes() const { return DictionaryStore::header().toUtf8(); }

    // Writes the file as an editor that saves by renaming a new file over the old one.
    void replaceByRename(const QByteArray& bytes)
    {
        // The temporary file lies in the same folder, which keeps the rename within one file
        // system, where it replaces the target in one step.
        const QString temporary = folder + QStringLiteral("/.dictionary.txt.new");
        writeFile(temporary, bytes);
        ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
    }
};

TEST_F(DictionaryStoreTest, FirstStartCreatesTheFolderAndAHeaderOnlyFile)
{
    // The header as written down by hand, apart from the code.
    const QByteArray expectedHeader = readFile(QStringLiteral(ZELK_EXPECTED_DICTIONARY_HEADER));
    // Fixing the length in bytes makes an empty or shortened expectation fail here, before it is
    // compared with anything.
    ASSERT_EQ(expectedHeader.size(), 291);
    EXPECT_EQ(headerBytes(), expectedHeader);

    DictionaryStore store(folder);
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(readFile(path), expectedHeader + '\n');
}

// Only the owner may read what the user dictates about: the folder is rwx------ and the file
// rw------- from its first creation and after every save, whatever stood there before.
TEST_F(DictionaryStoreTest, TheFolderAndTheFileAreTheOwnersAlone)
{
    // Gives the permission bits alone, without the file type, or -1 if the item cannot be
    // examined, which matches none of the expected modes.
    const auto mode = [](const QString& item) {
        struct stat info {};
        return ::stat(QFile::encodeName(item).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    {
        DictionaryStore store(folder);
        EXPECT_EQ(mode(folder), 0700);
        EXPECT_EQ(mode(path), 0600);
        // The editing calls return an optional refusal, so false means that the edit was accepted.
        ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("Anthropic"))));
        EXPECT_EQ(mode(path), 0600) << "a save widened the file";
    }
    // A folder and a file left open to others by an older build are narrowed by the next save.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    // The first store is gone by now, so the second one starts with the widened folder and file
    // already in place.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    DictionaryStore store(folder);
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("Claude"))));
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(path), 0600);
}

TEST_F(DictionaryStoreTest, HeaderReadsAsNoEntries)
{
    // A header line that read as an entry would be written again below the header by the next
    // save.
    EXPECT_TRUE(DictionaryStore::parse(DictionaryStore::header()).isEmpty());
}

TEST(DictionaryStoreParse, LineForms)
{
    struct Row {
        const char* line;
        std::vector<Shape> expected;
    };
    // The first arrow divides a line, so "a -> b -> c" hears "a" and writes "b -> c". A correction
    // with an empty side is dropped whole, not turned into a term. The off mark needs its colon
    // but ignores case and spacing: "#off:x" is a switched-off "x", while "# offline" is a plain
    // comment. White space is trimmed at the ends of each text, including no-break and ideographic
    // spaces, and a carriage return inside a text does not end the line.
    const std::vector<Row> rows = {
        {"Anthropic", {term("Anthropic")}},
        {"cloud code -> Claude Code", {correction("cloud code", "Claude Code")}},
        {"# off: some rule -> Rule", {correction("some rule", "Rule", false)}},
        {"#off:x", {term("x", false)}},
        {"#   OFF:  x", {term("x", false)}},
        {"# OFF: a->b", {correction("a", "b", false)}},
        {"#", {}},
        {"# offline", {}},
        {"# off:", {}},
        {"# off:   \t", {}},
        {"a -> b -> c", {correction("a", "b -> c")}},
        {"-> x", {}},
        {"x ->", {}},
        {"a->b", {correction("a", "b")}},
        {"   \t  ", {}},
        {"\t  spaced   ->\tout \t", {correction("spaced", "out")}},
        {"\u00a0\u2003nbsp term\u00a0", {term("nbsp term")}},
        {"Ёлка -> ёлка", {correction("Ёлка", "ёлка")}},
        {"same\nsame", {term("same"), term("same")}},
        {"crlf\r\nline -> ok\r\n", {term("crlf"), correction("line", "ok")}},
        // Carriage returns at the ends of a text would not survive its line being written back.
        {"returns\r\r\n", {term("returns")}},
        {"return then space\r\u3000", {term("return then space")}},
        {"\rheard\r -> \rwritten\r", {correction("heard", "written")}},
        {"x -> \r", {}},
        {"mid\rline -> a\rb", {correction("mid\rline", "a\rb")}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(shapes(DictionaryStore::parse(QString::fromUtf8(row.line))), row.expected) << row.line;
}

TEST_F(DictionaryStoreTest, ReadingGivesNewIdsAndWritesBackInCanonicalForm)
{
    QDir().mkpath(folder);
    // Six lines give five entries, since the comment is skipped. The two equal lines stay two
    // entries, each with its own id.
    writeFile(path, "a->b\nsame\nsame\n# a comment\na -> b -> c\n# OFF: x\n");
    DictionaryStore store(folder);
    ASSERT_EQ(store.entries().size(), 5);
    EXPECT_NE(store.entries()[1].id, store.entries()[2].id);

    // Deleting an entry that is not in the list is accepted and still saves, which makes it a way
    // to rewrite the file without changing any entry.
    ASSERT_FALSE(store.delete_(DictionaryEntry(Kind::term, QStringLiteral("not there"))));
    // The rewriting puts the header first, spaces every arrow, writes the off mark in lower case
    // and loses the user's comment line.
    EXPECT_EQ(readFile(path), headerBytes() + "a -> b\nsame\nsame\na -> b -> c\n# off: x\n");
}

TEST_F(DictionaryStoreTest, EntriesReadAreWrittenBackAsTheSameEntries)
{
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows: the "b" of "bom" would otherwise become part of the last byte.
    const QByteArray files[] = {
        "plain\na -> b -> c\n# off: x\n",
        "returns\r\r\nreturn then space\r\u3000\n",
        "mid\rline -> a\rb\n\u00a0nbsp\u00a0\n",
        "\xEF\xBB\xBF" "bom\r\nno final line feed",
    };
    QDir().mkpath(folder);
    for (const QByteArray& bytes : files) {
        writeFile(path, bytes);
        DictionaryStore store(folder);
        // Taken before the save, so that what the file gives afterwards is compared with what the
        // first reading understood.
        const std::vector<Shape> read = shapes(store.entries());
        ASSERT_FALSE(store.delete_(DictionaryEntry(Kind::term, QStringLiteral("not there")))) << bytes.toStdString();
        EXPECT_EQ(shapes(DictionaryStore::parse(QString::fromUtf8(readFile(path)))), read) << bytes.toStdString();
    }
}

TEST_F(DictionaryStoreTest, FileWithByteOrderMarkAndCrLfReadsAsPlainLines)
{
    QDir().mkpath(folder);
    // If the mark were left in the text, the first term would begin with an invisible character
    // and no longer equal "first".
    writeFile(path, "\xEF\xBB\xBF" "first\r\ncloud code -> Claude Code\r\n");
    DictionaryStore store(folder);
    EXPECT_EQ(shapes(store.entries()), (std::vector<Shape>{term("first"), correction("cloud code", "Claude Code")}));
}

TEST_F(DictionaryStoreTest, OwnChangesAreWrittenAtOnceAndKeepTheIds)
{
    DictionaryStore store(folder);
    QSignalSpy changed(&store, &DictionaryStore::entriesChanged);

    DictionaryEntry claude(Kind::correction, QStringLiteral("Claude Code"), QStringLiteral("cloud code"));
    ASSERT_FALSE(store.add(claude));
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("Anthropic"))));
    // The local copy has the same id as the entry in the store. That id is how update() finds it,
    // so the entry changes in place and stays ahead of "Anthropic".
    claude.isEnabled = false;
    ASSERT_FALSE(store.update(claude));
    EXPECT_EQ(readFile(path), headerBytes() + "# off: cloud code -> Claude Code\nAnthropic\n");
    const auto ids = QList<QUuid>{store.entries()[0].id, store.entries()[1].id};

    // The watcher sees the store's own writes; they must not reload the file.
    test::spinUntil([] { return false; }, 300ms);
    EXPECT_EQ((QList<QUuid>{store.entries()[0].id, store.entries()[1].id}), ids);
    // Two additions and one update make three signals; a reload caused by the store's own writes
    // would show in new ids.
    EXPECT_EQ(changed.count(), 3);

    ASSERT_FALSE(store.delete_(store.entries()[0]));
    // After the first deletion "Anthropic" has moved up to index 0, so the same call removes it as
    // well.
    ASSERT_FALSE(store.delete_(store.entries()[0]));
    EXPECT_EQ(readFile(path), headerBytes() + '\n') << "an empty dictionary is the header and one empty line";
}

TEST_F(DictionaryStoreTest, UpdateOfAnUnknownEntryWritesNothing)
{
    DictionaryStore store(folder);
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("kept"))));
    const ino_t before = inode(path);
    ASSERT_NE(before, 0u);
    // An unknown id is not a refusal: the call returns nothing and changes nothing. The unchanged
    // inode shows that no save took place.
    EXPECT_FALSE(store.update(DictionaryEntry(Kind::term, QStringLiteral("stranger"))));
    EXPECT_EQ(inode(path), before);
    EXPECT_EQ(shapes(store.entries()), std::vector<Shape>{term("kept")});
    EXPECT_FALSE(store.delete_(DictionaryEntry(Kind::term, QStringLiteral("stranger"))));
    EXPECT_NE(inode(path), before) << "a delete writes the unchanged list";
}

TEST_F(DictionaryStoreTest, OutsideEditInPlaceIsPickedUpWithNewIds)
{
    DictionaryStore store(folder);
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("old"))));
    // The first line of the new content reads the same as before, so only the id can show that the
    // list was read anew, not merged.
    const QUuid oldId = store.entries()[0].id;

    writeFile(path, headerBytes() + "old\nnew -> New\n");
    ASSERT_TRUE(test::spinUntil([&] { return store.entries().size() == 2; }));
    EXPECT_EQ(shapes(store.entries()), (std::vector<Shape>{term("old"), correction("new", "New")}));
    EXPECT_NE(store.entries()[0].id, oldId);

    // A second edit is needed because a watch that reports just once would pass the first.
    writeFile(path, "again\n");
    ASSERT_TRUE(test::spinUntil([&] { return store.entries().size() == 1; })) << "the watch is re-armed";
    EXPECT_EQ(shapes(store.entries()), std::vector<Shape>{term("again")});
}

TEST_F(DictionaryStoreTest, ReplacementByRenameIsPickedUpAndWatched)
{
    DictionaryStore store(folder);
    replaceByRename("renamed\n");
    ASSERT_TRUE(test::spinUntil([&] { return store.entries().size() == 1; }));
    EXPECT_EQ(shapes(store.entries()), std::vector<Shape>{term("renamed")});

    replaceByRename("second -> Second\n");
    // The condition runs again and again while events arrive, so it checks for an empty list
    // before it looks at the first entry.
    ASSERT_TRUE(test::spinUntil([&] { return !store.entries().isEmpty() && store.entries()[0].write == u"Second"; }));

    // This time the file is edited in place, so the watch must have reached the file that the
    // second rename brought in.
    writeFile(path, "in place after rename\n");
    ASSERT_TRUE(test::spinUntil([&] { return store.entries()[0].write == u"in place after rename"; }));
}

TEST_F(DictionaryStoreTest, WatchFollowsTheNewFileWhenTheReplacedOneLivesOn)
{
    // A replaced file that something still holds (another name, an open descriptor) keeps
    // its watch alive: the store must move the watch to the file now at the path anyway.
    enum class Keeper { hardLink, openDescriptor };
    enum class Replacement { ownSave, editorRename };
    struct Row {
        const char* name;
        Keeper keeper;
        Replacement replacement;
    };
    // Every way of keeping the old file alive is paired with every way of replacing it, since the
    // store learns of its own saves and of foreign renames by different routes.
    const Row rows[] = {
        {"hard link, own save", Keeper::hardLink, Replacement::ownSave},
        {"hard link, editor rename", Keeper::hardLink, Replacement::editorRename},
        {"open descriptor, own save", Keeper::openDescriptor, Replacement::ownSave},
        {"open descriptor, editor rename", Keeper::openDescriptor, Replacement::editorRename},
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        // The second name goes into another folder, so that the store's folder sees no event from
        // the link.
        QTemporaryDir elsewhere;
        const QString file = dir.path() + QStringLiteral("/dictionary.txt");
        // The store must come first: it creates the file that is then linked or opened.
        DictionaryStore store(dir.path());

        const QString link = elsewhere.path() + QStringLiteral("/kept.txt");
        // Declared outside the branch so that the descriptor stays open until the end of the row,
        // past the last edit.
        QFile held(file);
        if (row.keeper == Keeper::hardLink)
            ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0) << row.name;
        else
            ASSERT_TRUE(held.open(QIODevice::ReadOnly)) << row.name;

        if (row.replacement == Replacement::ownSave) {
            ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("saved"))));
            // Let the save's own events arrive; they must move the watch.
            test::spinUntil([] { return false; }, 300ms);
        } else {
            const QString temporary = dir.path() + QStringLiteral("/.dictionary.txt.new");
            writeFile(temporary, "renamed\n");
            ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(file).constData()), 0);
            ASSERT_TRUE(test::spinUntil([&] { return shapes(store.entries()) == std::vector<Shape>{term("renamed")}; }))
                << row.name;
        }

        // The edit goes to the file now at the path. A watch still attached to the kept file would
        // notice nothing, and the wait would run out.
        writeFile(file, "edited in place\n");
        EXPECT_TRUE(test::spinUntil([&] { return shapes(store.entries()) == std::vector<Shape>{term("edited in place")}; }))
            << row.name;
    }
}

TEST_F(DictionaryStoreTest, DeletedFileEmptiesTheDictionaryAndComesBackHeaderOnly)
{
    DictionaryStore store(folder);
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("gone soon"))));
    ASSERT_TRUE(QFile::remove(path));
    // Both parts are needed: the list is emptied and the file is made again, and the test must not
    // read the file before it is there.
    ASSERT_TRUE(test::spinUntil([&] { return store.entries().isEmpty() && QFile::exists(path); }));
    EXPECT_EQ(readFile(path), headerBytes() + '\n');

    writeFile(path, "back\n");
    ASSERT_TRUE(test::spinUntil([&] { return store.entries().size() == 1; })) << "the new file is watched";
}

TEST_F(DictionaryStoreTest, OtherFilesInTheFolderDoNotReload)
{
    DictionaryStore store(folder);
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("stable"))));
    // A reload would give the entry a new id even with the same text, so an unchanged id proves
    // that the file was not read again.
    const QUuid id = store.entries()[0].id;
    writeFile(folder + QStringLiteral("/runs.jsonl"), "{}\n");
    test::spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(store.entries()[0].id, id);
}

TEST_F(DictionaryStoreTest, UnreadableFileIsNeverSavedOver)
{
    QDir().mkpath(folder);
    // The bytes FF and FE cannot occur in UTF-8. The reading is all or nothing: the valid first
    // line is not taken either, since a list holding only that line could later be saved over the
    // rest.
    const QByteArray broken = "valid line\n\xFF\xFE broken\n";
    writeFile(path, broken);
    test::LogCapture log;
    DictionaryStore store(folder);
    EXPECT_TRUE(store.entries().isEmpty());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("app error: dictionary file ")));

    const DictionaryEntry entry(Kind::term, QStringLiteral("new"));
    // While the file is unreadable every edit is refused before the entry is looked at, even an
    // update of an unknown entry, which would otherwise be accepted and do nothing.
    EXPECT_EQ(store.refusal(entry), DictionaryEditRefusal::unreadableFile);
    EXPECT_EQ(store.add(entry), DictionaryEditRefusal::unreadableFile);
    EXPECT_EQ(store.update(entry), DictionaryEditRefusal::unreadableFile);
    EXPECT_EQ(store.delete_(entry), DictionaryEditRefusal::unreadableFile);
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(readFile(path), broken);

    // A readable file lifts the refusal without a restart: the watch reloads it, and the next
    // addition saves the mended line and the new one under the header.
    writeFile(path, "mended\n");
    ASSERT_TRUE(test::spinUntil([&] { return store.entries().size() == 1; }));
    EXPECT_FALSE(store.refusal(entry));
    EXPECT_FALSE(store.add(entry));
    EXPECT_EQ(readFile(path), headerBytes() + "mended\nnew\n");
}

TEST_F(DictionaryStoreTest, FileCutOffInsideACharacterIsNeverSavedOver)
{
    // Each file ends inside a character: after one byte of two, two of three and three of four. A
    // decoder that works in pieces may hold such an end back as unfinished without calling it an
    // error, so this end needs its own check.
    const QByteArray files[] = {"term\n\xD1", "term\nend \xE2\x82", "\xF0\x9F\x98"};
    QDir().mkpath(folder);
    for (const QByteArray& bytes : files) {
        writeFile(path, bytes);
        DictionaryStore store(folder);
        EXPECT_TRUE(store.entries().isEmpty()) << bytes.toStdString();
        // A deletion saves even when it finds nothing, so without the refusal it would replace the
        // file here with the bare header.
        EXPECT_EQ(store.delete_(DictionaryEntry(Kind::term, QStringLiteral("x"))), DictionaryEditRefusal::unreadableFile);
        EXPECT_EQ(readFile(path), bytes);
    }
}

TEST_F(DictionaryStoreTest, FolderThatCannotBeMadeKeepsChangesInMemoryQuietly)
{
    // A regular file stands where the folder must be: nothing can be read or written, but
    // there is no file whose content a save could destroy.
    writeFile(folder, "not a folder");
    test::LogCapture log;
    DictionaryStore store(folder);
    EXPECT_TRUE(store.entries().isEmpty());

    DictionaryEntry entry(Kind::term, QStringLiteral("kept"));
    // No refusal is returned although nothing can be saved: the entry lives in the list, and later
    // updates and deletions work on it as usual.
    EXPECT_EQ(store.add(entry), std::nullopt);
    entry.isEnabled = false;
    EXPECT_EQ(store.update(entry), std::nullopt);
    EXPECT_EQ(shapes(store.entries()), std::vector<Shape>{term("kept", false)});
    EXPECT_EQ(store.delete_(entry), std::nullopt);
    EXPECT_TRUE(store.entries().isEmpty());

    EXPECT_EQ(readFile(folder), QByteArray("not a folder"));
    // This failure stays out of the log, unlike an unreadable file, which is reported as an error.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(DictionaryStoreTest, TextsTheLineFormCannotCarryAreRefused)
{
    struct Row {
        const char* name;
        DictionaryEntry entry;
        std::optional<DictionaryEditRefusal> expected;
    };
    // Every refused text would read back from its line as something else. Some rows meet two rules
    // and fix which one is named: " \t" is empty before it has edge spaces, and "  #tag" starts a
    // comment before it has them. Switching a term off makes "#tag" acceptable, as its line then
    // starts with the off mark. An arrow is fine in a written text, because the first arrow in the
    // line divides it. A carriage return inside a text is refused here, though one already in a
    // file is read and kept.
    const std::vector<Row> rows = {
        {"line break in a term", DictionaryEntry(Kind::term, QStringLiteral("two\nlines")), DictionaryEditRefusal::lineBreak},
        {"line separator in a heard text",
         DictionaryEntry(Kind::correction, QStringLiteral("x"), QStringLiteral("a\u2028b")), DictionaryEditRefusal::lineBreak},
        {"term starting with #", DictionaryEntry(Kind::term, QStringLiteral("#hashtag")), DictionaryEditRefusal::startsComment},
        {"term starting with # after spaces", DictionaryEntry(Kind::term, QStringLiteral("  #tag")),
         DictionaryEditRefusal::startsComment},
        {"heard text starting with #",
         DictionaryEntry(Kind::correction, QStringLiteral("x"), QStringLiteral("#tag")), DictionaryEditRefusal::startsComment},
        {"term with an arrow", DictionaryEntry(Kind::term, QStringLiteral("a -> b")), DictionaryEditRefusal::termWithArrow},
        {"heard text with an arrow",
         DictionaryEntry(Kind::correction, QStringLiteral("c"), QStringLiteral("a->b")), DictionaryEditRefusal::heardWithArrow},
        {"carriage return inside a term", DictionaryEntry(Kind::term, QStringLiteral("a\rb")),
         DictionaryEditRefusal::lineBreak},
        {"carriage return inside a written text",
         DictionaryEntry(Kind::correction, QStringLiteral("x\ry"), QStringLiteral("heard")), DictionaryEditRefusal::lineBreak},
        {"space before a term", DictionaryEntry(Kind::term, QStringLiteral(" lead")), DictionaryEditRefusal::edgeSpace},
        {"tab after a switched-off term", DictionaryEntry(Kind::term, QStringLiteral("trail\t"), QString(), false),
         DictionaryEditRefusal::edgeSpace},
        {"no-break space before a term", DictionaryEntry(Kind::term, QStringLiteral("\u00a0nbsp")),
         DictionaryEditRefusal::edgeSpace},
        {"space before a heard text",
         DictionaryEntry(Kind::correction, QStringLiteral("x"), QStringLiteral(" heard")), DictionaryEditRefusal::edgeSpace},
        {"space after a heard text",
         DictionaryEntry(Kind::correction, QStringLiteral("x"), QStringLiteral("heard ")), DictionaryEditRefusal::edgeSpace},
        {"tab after a written text",
         DictionaryEntry(Kind::correction, QStringLiteral("x\t"), QStringLiteral("heard")), DictionaryEditRefusal::edgeSpace},
        {"em space before a written text",
         DictionaryEntry(Kind::correction, QStringLiteral("\u2003x"), QStringLiteral("heard")), DictionaryEditRefusal::edgeSpace},
        {"spaces inside texts",
         DictionaryEntry(Kind::correction, QStringLiteral("Claude  Code"), QStringLiteral("cloud \t code")), std::nullopt},
        {"blank term", DictionaryEntry(Kind::term, QStringLiteral(" \t")), DictionaryEditRefusal::emptyText},
        {"correction without heard text",
         DictionaryEntry(Kind::correction, QStringLiteral("x"), QString()), DictionaryEditRefusal::emptyText},
        {"switched-off term starting with #", DictionaryEntry(Kind::term, QStringLiteral("#tag"), QString(), false),
         std::nullopt},
        {"written text with an arrow",
         DictionaryEntry(Kind::correction, QStringLiteral("b -> c"), QStringLiteral("a")), std::nullopt},
        {"written text with $1 and backslash",
         DictionaryEntry(Kind::correction, QStringLiteral("$1 \\1 \\"), QStringLiteral("dollar")), std::nullopt},
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        DictionaryStore store(dir.path());
        const QString file = dir.path() + QStringLiteral("/dictionary.txt");
        // The new store has already created its file, so this is the header-only content that a
        // refused addition must leave as it is.
        const QByteArray before = readFile(file);
        // refusal() only asks and add() acts, and both must give the same answer, so that a caller
        // can check an entry beforehand.
        EXPECT_EQ(store.refusal(row.entry), row.expected) << row.name;
        EXPECT_EQ(store.add(row.entry), row.expected) << row.name;
        if (row.expected) {
            EXPECT_TRUE(store.entries().isEmpty()) << row.name;
            EXPECT_EQ(readFile(file), before) << row.name;
        } else {
            // What was written reads back as the same entry.
            EXPECT_EQ(shapes(DictionaryStore::parse(QString::fromUtf8(readFile(file)))), shapes(store.entries()))
                << row.name;
        }
    }
}

TEST(DictionaryEditRefusalText, EveryRefusalIsExplainedInBothLanguages)
{
    // Listed by hand: a new refusal is only covered here once it is added to this array.
    const DictionaryEditRefusal all[] = {DictionaryEditRefusal::unreadableFile, DictionaryEditRefusal::lineBreak,
                                         DictionaryEditRefusal::emptyText,      DictionaryEditRefusal::startsComment,
                                         DictionaryEditRefusal::termWithArrow,  DictionaryEditRefusal::heardWithArrow,
                                         DictionaryEditRefusal::edgeSpace};
    QSet<QString> seen;
    for (const DictionaryEditRefusal refusal : all) {
        const QString english = describe(refusal, AppLanguage::Resolved::en);
        const QString russian = describe(refusal, AppLanguage::Resolved::ru);
        EXPECT_FALSE(english.isEmpty()) << int(refusal);
        // Russian texts are written in Cyrillic, so an English text left in their place shows.
        EXPECT_TRUE(russian.contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}")))) << int(refusal);
        seen << english << russian;
    }
    // The set drops duplicates, so seven refusals in two languages must leave 14 different texts.
    EXPECT_EQ(seen.size(), 2 * int(std::size(all))) << "two refusals share a text";
}

TEST_F(DictionaryStoreTest, UpdateIsRefusedLikeAdd)
{
    DictionaryStore store(folder);
    DictionaryEntry entry(Kind::term, QStringLiteral("fine"));
    ASSERT_FALSE(store.add(entry));
    // The copy keeps its id, so the update does find the entry and is turned down for its text
    // alone. The store still holds "fine" afterwards.
    entry.write = QStringLiteral("not\nfine");
    EXPECT_EQ(store.update(entry), DictionaryEditRefusal::lineBreak);
    EXPECT_EQ(shapes(store.entries()), std::vector<Shape>{term("fine")});
}

TEST_F(DictionaryStoreTest, FilterIgnoresCaseAndAccents)
{
    DictionaryStore store(folder);
    for (const DictionaryEntry& e : {DictionaryEntry(Kind::correction, QStringLiteral("Claude Code"), QStringLiteral("cloud code")),
                                     DictionaryEntry(Kind::correction, QStringLiteral("Anthropic"), QStringLiteral("claude")),
                                     DictionaryEntry(Kind::term, QStringLiteral("Café Müller")),
                                     DictionaryEntry(Kind::term, QStringLiteral("Ёжик в тумане"))})
        ASSERT_FALSE(store.add(e));

    // Collects the written texts of the matches in the order of the list, so the checks below
    // cover the order as well.
    auto writes = [&](const QString& query) {
        QStringList out;
        for (const auto& e : store.filtered(query))
            out << e.write;
        return out;
    };
    // A query of spaces alone counts as no filter and returns all four entries.
    EXPECT_EQ(writes(QStringLiteral("  ")).size(), 4);
    // The spaces around the query are trimmed. The first entry matches by its written text and the
    // second by its heard one, so both fields are searched.
    EXPECT_EQ(writes(QStringLiteral(" claude ")), (QStringList{QStringLiteral("Claude Code"), QStringLiteral("Anthropic")}));
    EXPECT_EQ(writes(QStringLiteral("CAFE MULLER")), QStringList{QStringLiteral("Café Müller")});
    // Here the accent is a separate combining character after the "e", while the entry may hold
    // the single letter "é"; both forms must compare equal.
    EXPECT_EQ(writes(QStringLiteral("cafe\u0301")), QStringList{QStringLiteral("Café Müller")});
    EXPECT_EQ(writes(QStringLiteral("ежик")), QStringList{QStringLiteral("Ёжик в тумане")});
    EXPECT_TRUE(writes(QStringLiteral("nothing")).isEmpty());
}

TEST_F(DictionaryStoreTest, CorrectorAndPhrasesFollowTheCurrentEntries)
{
    DictionaryStore store(folder);
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::correction, QStringLiteral("Claude Code"), QStringLiteral("cloud code"))));
    // This term is switched off, so it must not turn up among the phrases.
    ASSERT_FALSE(store.add(DictionaryEntry(Kind::term, QStringLiteral("Anthropic"), QString(), false)));
    EXPECT_EQ(store.corrector().apply(QStringLiteral("open cloud code now")).text, QStringLiteral("open Claude Code now"));
    // A correction contributes the text it writes, not the one it hears.
    EXPECT_EQ(store.biasPhrases(), QStringList{QStringLiteral("Claude Code")});
}

TEST_F(DictionaryStoreTest, MaterialiseNeverReplacesAnExistingFile)
{
    QDir().mkpath(folder);
    writeFile(path, "mine\n");
    // The path is returned although there was nothing to create, so callers need not check for the
    // file first.
    EXPECT_EQ(DictionaryStore::materialise(folder), path);
    EXPECT_EQ(readFile(path), QByteArray("mine\n"));
    // Hidden files are listed too, since a temporary file whose name starts with a dot would
    // otherwise be missed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("dictionary.txt")})
        << "no temporary file is left behind";
}

TEST(DictionaryStoreShared, FileUrlIsInTheDataFolder)
{
    // The expectation relies on XDG_DATA_HOME being set for the test run; if it were unset, the
    // variable would read as empty and the path would start at the root.
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/ZELK/dictionary.txt");
    EXPECT_EQ(DictionaryStore::fileURL(), expected);
    // Knowing the path is not enough: the file must exist by the time fileURL() has returned it.
    EXPECT_TRUE(QFile::exists(expected));
}

} // namespace
} // namespace zelk
