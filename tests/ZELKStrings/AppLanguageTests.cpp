/*
 * Pins how a language choice is parsed from its stored text, shown, and resolved to Russian or
 * English, and how system locale names are turned into tags for that resolution. The tests are
 * tables of inputs and results and share no state. The preferred languages are passed in as an
 * argument, so results do not depend on the locale of the machine running them. The last test
 * joins both halves by feeding the output of languageTags() into resolved().
 */
#include "ZELKStrings/AppLanguage.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace {

using zelk::AppLanguage;
using Resolved = zelk::AppLanguage::Resolved;

// Lets a failed comparison print a readable word instead of an enum value.
const char* name(Resolved language)
{
    return language == Resolved::ru ? "ru" : "en";
}

TEST(AppLanguageTest, CasesKeepTheirOrderRawValuesAndNames)
{
    struct Expected {
        // The order of the rows is part of the check, because allCases() is compared with them
        // index by index.
        AppLanguage language;
        const char* raw;
        QString displayName;
    };
    const std::vector<Expected> expected{
        {AppLanguage::system, "system", QStringLiteral("Auto")},
        {AppLanguage::ru, "ru", QStringLiteral("Русский")},
        {AppLanguage::en, "en", QStringLiteral("English")},
    };
    const auto all = AppLanguage::allCases();
    // Fatal on purpose: the loop below indexes `all` by positions in `expected` and would read
    // past the end of a shorter list.
    ASSERT_EQ(all.size(), expected.size());
    std::unordered_set<AppLanguage> distinct;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.raw);
        EXPECT_EQ(all[i], e.language);
        EXPECT_EQ(e.language.rawValue().toStdString(), e.raw);
        EXPECT_EQ(e.language.displayName().toStdString(), e.displayName.toStdString());
        // Closes the round trip: the raw text of a case has to parse back to that same case.
        const auto parsed = AppLanguage::fromRawValue(QString::fromLatin1(e.raw));
        // Has to stop the test here, since dereferencing an empty optional on the next line is
        // undefined.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, e.language);
        distinct.insert(e.language);
    }
    // Three inserts must leave three elements; two cases that compared equal would leave two.
    EXPECT_EQ(distinct.size(), expected.size());
}

TEST(AppLanguageTest, OnlyTheExactRawValuesAreAccepted)
{
    // Near misses: wrong case, stray spaces, a region tag and lower-cased display names. Parsing
    // neither trims nor folds case, and "ru-RU" is refused here although resolved() accepts it as
    // a preferred language.
    for (const char* raw : {"", "System", "RU", "En", " ru", "en ", "auto", "ru-RU", "english"}) {
        EXPECT_FALSE(AppLanguage::fromRawValue(QString::fromLatin1(raw)).has_value())
            << "\"" << raw << "\"";
    }
}

TEST(AppLanguageTest, ResolvedLanguagesHaveTheirRawValues)
{
    EXPECT_EQ(zelk::rawValue(Resolved::ru).toStdString(), "ru");
    EXPECT_EQ(zelk::rawValue(Resolved::en).toStdString(), "en");
}

struct ResolutionCase {
    const char* why;
    AppLanguage choice;
    // In order of preference, the most wanted language first.
    QStringList preferred;
    Resolved expected;
};

TEST(AppLanguageTest, ResolvesAgainstThePreferredLanguages)
{
    // Together the rows fix the rule for `system`: the first non-empty piece between dashes is
    // compared exactly with "ru" and "en", the first entry that matches wins, and English is the
    // fallback. So "-ru" gives the piece "ru" and matches, "--" gives no piece and is passed over,
    // and "ru_RU" stays one piece and matches nothing. An explicit choice ignores the list.
    const std::vector<ResolutionCase> cases{
        {"first matching entry wins, others skipped", AppLanguage::system,
         {QStringLiteral("de-DE"), QStringLiteral("ru-RU"), QStringLiteral("en-US")}, Resolved::ru},
        {"English ahead of Russian", AppLanguage::system,
         {QStringLiteral("fr"), QStringLiteral("en-US"), QStringLiteral("ru")}, Resolved::en},
        {"English region variant", AppLanguage::system, {QStringLiteral("en-GB")}, Resolved::en},
        {"bare Russian", AppLanguage::system, {QStringLiteral("ru")}, Resolved::ru},
        {"Russian with script and region", AppLanguage::system, {QStringLiteral("ru-Cyrl-RU")},
         Resolved::ru},
        {"script variant of another language skipped", AppLanguage::system,
         {QStringLiteral("sr-Latn-RS"), QStringLiteral("ru-RU")}, Resolved::ru},
        {"no known language", AppLanguage::system, {QStringLiteral("fr-FR")}, Resolved::en},
        {"empty list", AppLanguage::system, {}, Resolved::en},
        {"underscore does not separate", AppLanguage::system, {QStringLiteral("ru_RU")},
         Resolved::en},
        {"underscore entry skipped for a later match", AppLanguage::system,
         {QStringLiteral("en_US"), QStringLiteral("ru-RU")}, Resolved::ru},
        {"leading empty piece dropped", AppLanguage::system, {QStringLiteral("-ru")},
         Resolved::ru},
        {"empty entries skipped", AppLanguage::system,
         {QString(), QStringLiteral("--"), QStringLiteral("ru")}, Resolved::ru},
        {"comparison is case-sensitive", AppLanguage::system,
         {QStringLiteral("RU"), QStringLiteral("Ru-RU")}, Resolved::en},
        {"a longer code is not a prefix match", AppLanguage::system,
         {QStringLiteral("rus"), QStringLiteral("russian"), QStringLiteral("eng")}, Resolved::en},
        {"Russian chosen while the system prefers English", AppLanguage::ru,
         {QStringLiteral("en-US")}, Resolved::ru},
        {"Russian chosen with an empty list", AppLanguage::ru, {}, Resolved::ru},
        {"English chosen while the system prefers Russian", AppLanguage::en,
         {QStringLiteral("ru-RU")}, Resolved::en},
    };
    for (const ResolutionCase& c : cases) {
        // The std::string on one side makes this compare characters; two const char* would be
        // compared as pointers.
        EXPECT_EQ(name(c.choice.resolved(c.preferred)), std::string(name(c.expected))) << c.why;
    }
}

TEST(AppLanguageTest, SystemLocaleNamesBecomeDashSeparatedTags)
{
    struct Case {
        QString given;
        QString expected;
    };
    // Anything from the first "." or "@" on is cut and underscores become dashes:
    // "en_US.UTF-8@euro" shrinks to "en_US" and ends as "en-US". Names without these characters,
    // including the empty one, pass through unchanged.
    const std::vector<Case> cases{
        {QStringLiteral("ru-RU"), QStringLiteral("ru-RU")},
        {QStringLiteral("ru_RU"), QStringLiteral("ru-RU")},
        {QStringLiteral("ru_RU.UTF-8"), QStringLiteral("ru-RU")},
        {QStringLiteral("sr_RS@latin"), QStringLiteral("sr-RS")},
        {QStringLiteral("en_US.UTF-8@euro"), QStringLiteral("en-US")},
        {QStringLiteral("zh-Hans-CN"), QStringLiteral("zh-Hans-CN")},
        {QStringLiteral("C"), QStringLiteral("C")},
        {QString(), QString()},
    };
    QStringList given;
    QStringList expected;
    for (const Case& c : cases) {
        given.append(c.given);
        expected.append(c.expected);
    }
    // Joining checks order and count at once. The eight entries give seven separators, the last
    // one trailing because the final entry is empty, so dropping that entry would show.
    EXPECT_EQ(AppLanguage::languageTags(given).join(u'|').toStdString(),
              expected.join(u'|').toStdString());

    // A POSIX-style system setting resolves as its tag does.
    EXPECT_EQ(AppLanguage(AppLanguage::system)
                  .resolved(AppLanguage::languageTags({QStringLiteral("ru_RU.UTF-8")})),
              Resolved::ru);
}

} // namespace
