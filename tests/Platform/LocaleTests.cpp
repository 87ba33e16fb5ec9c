/*
 * Checks how a locale identifier is turned into its BCP 47 form and language code, and how a
 * locale is found from POSIX names and the process's environment. The identifier itself stays as
 * it was given; the other forms are derived from it.
 */
#include "Platform/Locale/Locale.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(Locale, DerivesTheBcp47FormAndTheLanguage)
{
    struct Row {
        const char* identifier;
        const char* bcp47;
        std::optional<QString> language;
    };
    // "en-us" gets its region in capitals, while script and extension parts are kept. An empty
    // identifier becomes "und", the tag for an undetermined language, and has no language code.
    const Row rows[] = {
        {"en_US", "en-US", QStringLiteral("en")},
        {"en-us", "en-US", QStringLiteral("en")},
        {"ru_RU", "ru-RU", QStringLiteral("ru")},
        {"ru", "ru", QStringLiteral("ru")},
        {"sr-Latn-RS", "sr-Latn-RS", QStringLiteral("sr")},
        {"en-US-u-ca-buddhist", "en-US-u-ca-buddhist", QStringLiteral("en")},
        {"", "und", std::nullopt},
        {"und-US", "und-US", std::nullopt},
    };
    for (const Row& row : rows) {
        const Locale locale{QString::fromLatin1(row.identifier)};
        EXPECT_EQ(locale.identifier(), QString::fromLatin1(row.identifier));
        EXPECT_EQ(locale.bcp47(), QString::fromLatin1(row.bcp47)) << row.identifier;
        EXPECT_EQ(locale.languageCode(), row.language) << row.identifier;
    }
}

TEST(Locale, PosixNamesAndTheCurrentLocale)
{
    struct Row {
        const char* posix;
        const char* identifier;
    };
    // Encoding and modifier are cut off, so "sr_RS@latin" leaves "sr_RS". C, POSIX and an empty
    // name mean US English.
    const Row rows[] = {
        {"de_DE.UTF-8", "de_DE"}, {"sr_RS@latin", "sr_RS"}, {"ru_RU.KOI8-R", "ru_RU"}, {"C", "en_US"},
        {"C.UTF-8", "en_US"},     {"POSIX", "en_US"},       {"", "en_US"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Locale::fromPosix(QString::fromLatin1(row.posix)).identifier(), QLatin1String(row.identifier))
            << row.posix;

    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    qunsetenv("LC_ALL");
    qputenv("LC_MESSAGES", "ru_RU.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    // LC_MESSAGES wins over LANG, and below LC_ALL wins over both.
    EXPECT_EQ(Locale::current().identifier(), QStringLiteral("ru_RU"));
    qputenv("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(Locale::current().identifier(), QStringLiteral("fr_FR"));
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANG");
    EXPECT_EQ(Locale::current().identifier(), QStringLiteral("en_US"));
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i) {
        // Variables that were unset or empty before stay unset.
        if (!saved[i].isEmpty())
            qputenv(names[i], saved[i]);
    }
}

} // namespace
} // namespace zelk
