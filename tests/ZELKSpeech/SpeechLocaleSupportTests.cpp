/*
 * Pins down when a wanted locale counts as supported: the whole identifier must equal one in the
 * list, with letter case and the choice of "_" or "-" ignored, and the match comes back unaltered.
 */
#include "ZELKSpeech/SpeechLocaleSupport.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

QList<Locale> locales(std::initializer_list<const char*> identifiers)
{
    QList<Locale> out;
    for (const char* identifier : identifiers)
        out << Locale(QString::fromLatin1(identifier));
    return out;
}

TEST(SpeechLocaleSupport, MatchesBcp47FormsIgnoringCaseOnly)
{
    struct Row {
        std::optional<const char*> match;
        QList<Locale> supported;
        bool usable;
    };
    // "en_US" meets "EN-US", but "en" and "en-US" do not stand in for one another in either
    // direction, and a "-u-ca-buddhist" extension has to be present on both sides.
    const Row rows[] = {
        {std::nullopt, locales({"en-US", "ru-RU"}), false},
        {"en-US", {}, false},
        {"en-US", locales({"en-us"}), true},
        {"en_US", locales({"de-DE", "EN-US"}), true},
        {"en", locales({"en-US"}), false},
        {"en-US", locales({"en"}), false},
        {"en-US-u-ca-buddhist", locales({"en-US"}), false},
        {"en-US-u-ca-buddhist", locales({"en-us-u-ca-buddhist"}), true},
        {"ru-RU", locales({"en-US"}), false},
    };
    for (const Row& row : rows) {
        const std::optional<Locale> match =
            row.match ? std::optional<Locale>(Locale(QString::fromLatin1(*row.match))) : std::nullopt;
        EXPECT_EQ(SpeechLocaleSupport::usableLocale(match, row.supported).has_value(), row.usable)
            << row.match.value_or("none");
    }
}

TEST(SpeechLocaleSupport, GivesBackTheMatchItself)
{
    // The list holds "en-us", so a result spelled "en_US" can have come only from the argument.
    const Locale match(QStringLiteral("en_US"));
    const std::optional<Locale> usable = SpeechLocaleSupport::usableLocale(match, locales({"en-us"}));
    ASSERT_TRUE(usable.has_value());
    EXPECT_EQ(usable->identifier(), QStringLiteral("en_US"));
}

} // namespace
} // namespace zelk
