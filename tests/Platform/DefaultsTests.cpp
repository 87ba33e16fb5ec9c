/*
 * These tests check the typed key-value store in its file-backed and in-memory forms. Values go in
 * through set and come back through object or a typed read, and persistence is proved by opening a
 * second FileDefaults on the same path. Much of the code concerns damage: an unparseable file is
 * moved aside, a malformed entry is hidden but preserved, and a failed write leaves the value in
 * memory and a line in the log. The last test swaps the process-wide standard store.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "Platform/Defaults/FileDefaults.h"
#include "Platform/Defaults/InMemoryDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelk {
namespace {

using test::readFile;
using test::writeFile;

class DefaultsFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The subfolder does not exist at first, so the first write has to make it.
    QString path() const { return dir.path() + QStringLiteral("/org.zelk.ZELK/defaults.json"); }
};

TEST_F(DefaultsFileTest, EveryKindSurvivesAReloadAsItsOwnKind)
{
    struct Row {
        const char* key;
        DefaultsValue value;
    };
    // The values are chosen to break a plain JSON number. The largest qint64 cannot be held
    // exactly by a double, 1.0 would look like an integer, and 5e-324 is the smallest positive
    // double. The text row mixes quotes, Cyrillic, a no-break space and a newline.
    const Row rows[] = {
        {"flag", true},
        {"off", false},
        {"big", std::numeric_limits<qint64>::max()},
        {"negative", qint64(-15)},
        {"fraction", 0.1},
        {"whole double", 1.0},
        {"tiny", 5e-324},
        {"text", QStringLiteral("a/b \"q\" «ё» \u00a0\n")},
        {"empty", QString()},
    };
    {
        FileDefaults defaults(path());
        for (const Row& row : rows)
            defaults.set(QString::fromLatin1(row.key), row.value);
    }
    FileDefaults reloaded(path());
    for (const Row& row : rows) {
        const auto stored = reloaded.object(QString::fromLatin1(row.key));
        // An ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(stored.has_value()) << row.key;
        // The index tells which kind is held. Comparing it separately makes a change of kind, such
        // as 1.0 coming back as an integer, show up as such.
        EXPECT_EQ(stored->index(), row.value.index()) << row.key;
        EXPECT_EQ(*stored, row.value) << row.key;
    }
}

// JSON numbers have no NaN or infinity, so these values need some other spelling in the file.
TEST_F(DefaultsFileTest, NonFiniteDoublesSurviveAReload)
{
    {
        FileDefaults defaults(path());
        defaults.set(QStringLiteral("nan"), std::nan(""));
        defaults.set(QStringLiteral("inf"), HUGE_VAL);
        defaults.set(QStringLiteral("-inf"), -HUGE_VAL);
    }
    FileDefaults reloaded(path());
    // NaN is unequal to itself, so it needs isnan; the fallback of 0 makes a missing value fail
    // the check.
    EXPECT_TRUE(std::isnan(reloaded.real(QStringLiteral("nan")).value_or(0)));
    EXPECT_EQ(reloaded.real(QStringLiteral("inf")), HUGE_VAL);
    EXPECT_EQ(reloaded.real(QStringLiteral("-inf")), -HUGE_VAL);
}

TEST(Defaults, TypedReadsGiveOnlyTheirOwnKind)
{
    InMemoryDefaults defaults;
    defaults.set(QStringLiteral("int"), qint64(1));
    defaults.set(QStringLiteral("bool"), true);
    defaults.set(QStringLiteral("double"), 1.0);
    defaults.set(QStringLiteral("text"), QStringLiteral("1"));

    EXPECT_EQ(defaults.integer(QStringLiteral("int")), qint64(1));
    // This checks that the optional is empty, not that a stored value is false: an integer 1 is
    // not converted to true.
    EXPECT_FALSE(defaults.boolean(QStringLiteral("int")));
    EXPECT_FALSE(defaults.real(QStringLiteral("int")));
    EXPECT_EQ(defaults.boolean(QStringLiteral("bool")), true);
    EXPECT_FALSE(defaults.integer(QStringLiteral("bool")));
    EXPECT_EQ(defaults.real(QStringLiteral("double")), 1.0);
    EXPECT_FALSE(defaults.integer(QStringLiteral("double")));
    EXPECT_EQ(defaults.string(QStringLiteral("text")), QStringLiteral("1"));
    EXPECT_FALSE(defaults.integer(QStringLiteral("text")));
    EXPECT_FALSE(defaults.object(QStringLiteral("missing")));

    // Setting a key again replaces its kind as well as its value, so the old integer is gone and
    // not shadowed.
    defaults.set(QStringLiteral("int"), QStringLiteral("now text"));
    EXPECT_FALSE(defaults.integer(QStringLiteral("int")));
    defaults.remove(QStringLiteral("int"));
    EXPECT_FALSE(defaults.object(QStringLiteral("int")));
}

TEST_F(DefaultsFileTest, RemoveIsPersisted)
{
    {
        FileDefaults defaults(path());
        defaults.set(QStringLiteral("a"), qint64(1));
        defaults.set(QStringLiteral("b"), qint64(2));
        defaults.remove(QStringLiteral("a"));
    }
    FileDefaults reloaded(path());
    EXPECT_FALSE(reloaded.object(QStringLiteral("a")));
    EXPECT_EQ(reloaded.integer(QStringLiteral("b")), qint64(2));
}

TEST_F(DefaultsFileTest, UnparseableFileIsMovedAsideAndNeverOverwritten)
{
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    // Three ways to have no usable root object: JSON cut off in the middle, valid JSON whose root
    // is an array, and a file of zero bytes.
    const Row rows[] = {
        {"not JSON", QByteArray("{\"engine\": {\"type\": \"string\", \"value\": \"apple\"")},
        {"not an object", QByteArray("[1, 2]")},
        {"empty", QByteArray()},
    };
    for (const Row& row : rows) {
        // Each row gets a folder of its own, so the numbered copies of one row do not shift the
        // names in the next.
        QTemporaryDir folder;
        const QString file = folder.path() + QStringLiteral("/defaults.json");
        writeFile(file, row.bytes);
        // The first backup name is already taken, so the damaged file must go to .corrupt-2 and
        // the earlier backup must stay as it was.
        writeFile(file + QStringLiteral(".corrupt"), "earlier");

        test::LogCapture capture;
        FileDefaults defaults(file);
        EXPECT_FALSE(defaults.object(QStringLiteral("a"))) << row.name;
        EXPECT_FALSE(defaults.object(QStringLiteral("engine"))) << row.name;
        EXPECT_FALSE(QFile::exists(file)) << row.name;
        EXPECT_EQ(readFile(file + QStringLiteral(".corrupt-2")), row.bytes) << row.name;
        EXPECT_EQ(readFile(file + QStringLiteral(".corrupt")), QByteArray("earlier")) << row.name;
        const auto lines = capture.lines();
        // Two lookups but one line: the damage is reported once, not at each read. The ASSERT also
        // protects lines[0].
        ASSERT_EQ(lines.size(), 1) << row.name;
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("app error: defaults file "))) << row.name;

        defaults.set(QStringLiteral("a"), true);
        // A second store reads the value while the first is still alive, so set must have written
        // it straight away and not left it for the destructor.
        EXPECT_EQ(FileDefaults(file).boolean(QStringLiteral("a")), true) << row.name;
        EXPECT_EQ(readFile(file + QStringLiteral(".corrupt-2")), row.bytes) << row.name;
    }
}

TEST_F(DefaultsFileTest, MalformedEntriesReadAsMissingAloneAndSurviveRewrites)
{
    // Two sound entries surround five broken ones, each broken differently: an unknown type, text
    // for an int, a number for a bool, a missing value, and an entry that is no object at all.
    const QByteArray bytes = R"({
        "engine": {"type": "string", "value": "nemotron"},
        "unknown kind": {"type": "date", "value": "2026"},
        "int that is not a number": {"type": "int", "value": "twelve"},
        "bool of the wrong kind": {"type": "bool", "value": 1},
        "no value": {"type": "string"},
        "not an object": 5,
        "soundEnabled": {"type": "bool", "value": false}
    })";
    const QStringList malformed = {QStringLiteral("unknown kind"), QStringLiteral("int that is not a number"),
                                   QStringLiteral("bool of the wrong kind"), QStringLiteral("no value"),
                                   QStringLiteral("not an object")};
    QDir().mkpath(QFileInfo(path()).path());
    writeFile(path(), bytes);
    // Kept in parsed form, because a rewrite may change spacing and key order while the values
    // stay equal.
    const QJsonObject original = QJsonDocument::fromJson(bytes).object();

    FileDefaults defaults(path());
    EXPECT_EQ(defaults.string(QStringLiteral("engine")), QStringLiteral("nemotron"));
    EXPECT_EQ(defaults.boolean(QStringLiteral("soundEnabled")), false);
    for (const QString& key : malformed)
        EXPECT_FALSE(defaults.object(key)) << key.toStdString();
    // Compared byte for byte, so even a harmless reformatting during a read would be caught.
    EXPECT_EQ(readFile(path()), bytes) << "reading rewrites nothing";
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".corrupt")));

    // Another key's write keeps every malformed entry as it stood.
    defaults.set(QStringLiteral("language"), QStringLiteral("ru"));
    const QJsonObject rewritten = QJsonDocument::fromJson(readFile(path())).object();
    // The raw JSON is compared, as the typed interface reports these keys as missing and could not
    // show whether they were kept.
    for (const QString& key : malformed)
        EXPECT_EQ(rewritten.value(key), original.value(key)) << key.toStdString();
    FileDefaults reloaded(path());
    EXPECT_EQ(reloaded.string(QStringLiteral("language")), QStringLiteral("ru"));
    EXPECT_EQ(reloaded.string(QStringLiteral("engine")), QStringLiteral("nemotron"));

    // Writing or removing a malformed key replaces it like any other.
    reloaded.set(QStringLiteral("unknown kind"), qint64(4));
    // A key that reads as missing can still be present in the file, so remove has to delete the
    // raw entry as well.
    reloaded.remove(QStringLiteral("no value"));
    FileDefaults last(path());
    EXPECT_EQ(last.integer(QStringLiteral("unknown kind")), qint64(4));
    const QJsonObject after = QJsonDocument::fromJson(readFile(path())).object();
    EXPECT_FALSE(after.contains(QStringLiteral("no value")));
    // The changes to two malformed keys must not touch a third one.
    EXPECT_EQ(after.value(QStringLiteral("not an object")), QJsonValue(5));
}

TEST_F(DefaultsFileTest, FileThatCannotBeReadIsLeftAlone)
{
    // A directory where the file must be: it can neither be read nor replaced.
    ASSERT_TRUE(QDir().mkpath(path()));
    // Capturing starts before the store is built, so messages from loading and from the failed
    // write both count.
    test::LogCapture capture;
    FileDefaults defaults(path());
    defaults.set(QStringLiteral("kept"), qint64(3));
    EXPECT_EQ(defaults.integer(QStringLiteral("kept")), qint64(3)) << "changes stay in memory";
    // The directory must still be there: it was not moved aside as damaged content would be.
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_FALSE(capture.lines().isEmpty());
}

TEST_F(DefaultsFileTest, WriteFailureKeepsTheValueAndIsLogged)
{
    // The folder's parent is a regular file, so the folder cannot be made.
    const QString blocker = dir.path() + QStringLiteral("/blocker");
    writeFile(blocker, "x");
    FileDefaults defaults(blocker + QStringLiteral("/sub/defaults.json"));
    // Capturing starts after the store is built, so the single line expected below comes from the
    // failed write.
    test::LogCapture capture;
    defaults.set(QStringLiteral("v"), 2.5);
    EXPECT_EQ(defaults.real(QStringLiteral("v")), 2.5);
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines()[0].startsWith(QStringLiteral("app error: defaults ")));
}

TEST(Defaults, StandardDomainLivesUnderTheConfigFolder)
{
    // The expected path is built from the variable itself, so this relies on XDG_CONFIG_HOME being
    // set for the test run.
    EXPECT_EQ(FileDefaults::standardPath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/org.zelk.ZELK/defaults.json"));
    InMemoryDefaults replacement;
    Defaults::setStandard(&replacement);
    EXPECT_EQ(&Defaults::standard(), &replacement);
    // The standard store is held by address and replacement is a local, so it has to be unset
    // before this function returns. Passing null brings back a store other than the replacement.
    Defaults::setStandard(nullptr);
    EXPECT_NE(&Defaults::standard(), &replacement);
}

} // namespace
} // namespace zelk
