/*
 * Tests how a dictionary entry is written out as a line, compared, and decoded from JSON. Three
 * table-driven suites pass named cases through one test body each: the text line, the effect of
 * changing a field on equality, and JSON objects that must be refused. Plain tests beside them fix
 * the constructor defaults, the JSON round trip and the strings for the kinds. A case's name also
 * becomes the suffix of its test, so it has to be unique within its table and made of letters,
 * digits or underscores.
 */
#include "TextPrinters.h"
#include "ZELKDictionary/DictionaryEntry.h"

#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace zelk {
namespace {

using Kind = DictionaryEntry::Kind;

struct FileLineCase {
    const char* name;
    DictionaryEntry entry;
    QString line;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a case would be printed as raw bytes.
void PrintTo(const FileLineCase& c, std::ostream* out)
{
    *out << c.name;
}

class DictionaryEntryFileLine : public ::testing::TestWithParam<FileLineCase> {};

TEST_P(DictionaryEntryFileLine, IsTheBodyWithTheOffMarkWhenSwitchedOff)
{
    EXPECT_EQ(GetParam().entry.fileLine(), GetParam().line);
}

// A correction's line reads heard text, arrow, written text, while the constructor takes the
// written text first. In the case with untrimmed texts, the trailing space of "a->b " and the
// leading space of the written text add to the arrow's own, which gives two spaces on each side.
INSTANTIATE_TEST_SUITE_P(
    Entries, DictionaryEntryFileLine,
    ::testing::Values(
        FileLineCase{"enabledTerm", DictionaryEntry(Kind::term, QStringLiteral("Anthropic")), QStringLiteral("Anthropic")},
        FileLineCase{"disabledTerm", DictionaryEntry(Kind::term, QStringLiteral("Anthropic"), {}, false),
                     QStringLiteral("# off: Anthropic")},
        FileLineCase{"enabledCorrection",
                     DictionaryEntry(Kind::correction, QStringLiteral("Claude Code"), QStringLiteral("cloud code")),
                     QStringLiteral("cloud code -> Claude Code")},
        FileLineCase{"disabledCorrection",
                     DictionaryEntry(Kind::correction, QStringLiteral("Claude Code"), QStringLiteral("cloud code"), false),
                     QStringLiteral("# off: cloud code -> Claude Code")},
        FileLineCase{"russianCorrection",
                     DictionaryEntry(Kind::correction, QStringLiteral("Яндекс"), QStringLiteral("яндэкс")),
                     QStringLiteral("яндэкс -> Яндекс")},
        // Texts go into the line as they are: no escaping, no trimming.
        FileLineCase{"textsAsTheyAre",
                     DictionaryEntry(Kind::correction, QStringLiteral(" $1 \\ -> x"), QStringLiteral("a->b ")),
                     QStringLiteral("a->b  ->  $1 \\ -> x")},
        // A term keeps no heard text in its line even when one was set.
        FileLineCase{"termIgnoresHeard", DictionaryEntry(Kind::term, QStringLiteral("word"), QStringLiteral("heard")),
                     QStringLiteral("word")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictionaryEntry, DefaultsGiveAFreshIdAnEmptyHeardTextAndAnEnabledEntry)
{
    const DictionaryEntry first(Kind::term, QStringLiteral("Anthropic"));
    const DictionaryEntry second(Kind::term, QStringLiteral("Anthropic"));
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(first.hear.isEmpty());
    EXPECT_TRUE(first.isEnabled);
    // Same texts, different ids: different entries.
    EXPECT_NE(first, second);
}

struct MutationCase {
    const char* name;
    std::function<void(DictionaryEntry&)> mutate;
};

void PrintTo(const MutationCase& c, std::ostream* out)
{
    *out << c.name;
}

class DictionaryEntryEquality : public ::testing::TestWithParam<MutationCase> {};

// Starts from two equal entries and changes one field in the copy, so a field left out of the
// comparison makes its own case fail.
TEST_P(DictionaryEntryEquality, EveryFieldTakesPart)
{
    const DictionaryEntry original(Kind::correction, QStringLiteral("Claude"), QStringLiteral("clod"));
    DictionaryEntry copy = original;
    EXPECT_EQ(copy, original);
    // Equal entries must hash alike, or a set could keep both. The hashes are not compared after
    // the change, since unequal entries may collide.
    EXPECT_EQ(qHash(copy), qHash(original));
    GetParam().mutate(copy);
    EXPECT_NE(copy, original);
    EXPECT_EQ(QSet<DictionaryEntry>({original, copy}).size(), 2);
}

// Both texts change in letter case alone, "Claude" to "claude" and "clod" to "Clod", so the
// comparison has to be case-sensitive. A field added to the entry needs a case here to be covered.
INSTANTIATE_TEST_SUITE_P(
    Fields, DictionaryEntryEquality,
    ::testing::Values(MutationCase{"id", [](DictionaryEntry& e) { e.id = QUuid::createUuid(); }},
                      MutationCase{"kind", [](DictionaryEntry& e) { e.kind = Kind::term; }},
                      MutationCase{"write", [](DictionaryEntry& e) { e.write = QStringLiteral("claude"); }},
                      MutationCase{"hear", [](DictionaryEntry& e) { e.hear = QStringLiteral("Clod"); }},
                      MutationCase{"isEnabled", [](DictionaryEntry& e) { e.isEnabled = false; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictionaryEntry, KeyedFormRoundTripsEveryField)
{
    // The id goes in with lower-case digits and is expected in upper case in the JSON. Reading it
    // back gives the same id, as a UUID's value does not depend on letter case.
    const DictionaryEntry entry(QUuid::fromString(QStringLiteral("6f1c0f5e-8a35-4f7e-9d3c-2b5a1e0c9d47")), Kind::correction,
                                QStringLiteral("Привет"), QStringLiteral("превед"), false);
    const QJsonObject object = entry.toJson();
    EXPECT_EQ(object.value(QStringLiteral("id")).toString(), QStringLiteral("6F1C0F5E-8A35-4F7E-9D3C-2B5A1E0C9D47"));
    EXPECT_EQ(object.value(QStringLiteral("kind")).toString(), QStringLiteral("correction"));
    EXPECT_EQ(object.value(QStringLiteral("write")).toString(), QStringLiteral("Привет"));
    EXPECT_EQ(object.value(QStringLiteral("hear")).toString(), QStringLiteral("превед"));
    // Compared as a QJsonValue because toBool() would also return false for a missing or
    // non-boolean value.
    EXPECT_EQ(object.value(QStringLiteral("isEnabled")), QJsonValue(false));
    EXPECT_EQ(DictionaryEntry::fromJson(object), entry);
}

struct BadEntryCase {
    const char* name;
    const char* json;
};

void PrintTo(const BadEntryCase& c, std::ostream* out)
{
    *out << c.name;
}

class DictionaryEntryBadJson : public ::testing::TestWithParam<BadEntryCase> {};

TEST_P(DictionaryEntryBadJson, FailsToDecode)
{
    const QJsonObject object = QJsonDocument::fromJson(GetParam().json).object();
    // Text that does not parse gives an empty object, which would be refused too and let a
    // mistyped case pass for the wrong reason.
    ASSERT_FALSE(object.isEmpty()) << "the case's JSON does not parse";
    EXPECT_EQ(DictionaryEntry::fromJson(object), std::nullopt);
}

// The arguments are string literals holding raw JSON tokens, joined by literal concatenation. A
// JSON string therefore brings its own escaped quotes, while null or 1 can be passed bare to test
// a wrong type.
#define ZELK_ENTRY_JSON(id, kind, write, hear, enabled) \
    "{\"id\":" id ",\"kind\":" kind ",\"write\":" write ",\"hear\":" hear ",\"isEnabled\":" enabled "}"

// Each object departs from a valid entry in one point, so the refusal can be put down to it. QUuid
// itself would parse the id in braces, so the decoder has to be stricter than QUuid. An absent
// hear is refused rather than read as empty.
INSTANTIATE_TEST_SUITE_P(
    Objects, DictionaryEntryBadJson,
    ::testing::Values(
        BadEntryCase{"missingId", "{\"kind\":\"term\",\"write\":\"a\",\"hear\":\"\",\"isEnabled\":true}"},
        BadEntryCase{"missingHear",
                     "{\"id\":\"6F1C0F5E-8A35-4F7E-9D3C-2B5A1E0C9D47\",\"kind\":\"term\",\"write\":\"a\",\"isEnabled\":true}"},
        BadEntryCase{"missingIsEnabled",
                     "{\"id\":\"6F1C0F5E-8A35-4F7E-9D3C-2B5A1E0C9D47\",\"kind\":\"term\",\"write\":\"a\",\"hear\":\"\"}"},
        BadEntryCase{"unknownKind", ZELK_ENTRY_JSON("\"6F1C0F5E-8A35-4F7E-9D3C-2B5A1E0C9D47\"", "\"Term\"", "\"a\"", "\"\"", "true")},
        BadEntryCase{"idNotUuid", ZELK_ENTRY_JSON("\"not-a-uuid\"", "\"term\"", "\"a\"", "\"\"", "true")},
        BadEntryCase{"idInBraces",
                     ZELK_ENTRY_JSON("\"{6F1C0F5E-8A35-4F7E-9D3C-2B5A1E0C9D47}\"", "\"term\"", "\"a\"", "\"\"", "true")},
        BadEntryCase{"enabledAsNumber",
                     ZELK_ENTRY_JSON("\"6F1C0F5E-8A35-4F7E-9D3C-2B5A1E0C9D47\"", "\"term\"", "\"a\"", "\"\"", "1")},
        BadEntryCase{"writeNull",
                     ZELK_ENTRY_JSON("\"6F1C0F5E-8A35-4F7E-9D3C-2B5A1E0C9D47\"", "\"term\"", "null", "\"\"", "true")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictionaryEntry, KindRawValuesAreTheCaseNames)
{
    EXPECT_EQ(kindRawValue(Kind::term), QStringLiteral("term"));
    EXPECT_EQ(kindRawValue(Kind::correction), QStringLiteral("correction"));
    EXPECT_EQ(kindFromRawValue(QStringLiteral("correction")), Kind::correction);
    EXPECT_EQ(kindFromRawValue(QStringLiteral("TERM")), std::nullopt);
}

} // namespace
} // namespace zelk
