/*
 * Pins which of three Russian word forms a count picks, passing the names of the forms as the
 * words so that the returned text tells the category.
 */
#include "ZELKStrings/RussianPlural.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

struct PluralCase {
    qint64 n;
    const char* form;
};

TEST(RussianPluralTest, PicksTheFormOfTheCountsCategory)
{
    // Endings 11 to 14 take "many" before the last digit is looked at, so 111 is "many" but 101 is
    // "one". The sign does not matter: -21 picks as 21 does.
    const std::vector<PluralCase> cases{
        {0, "many"}, {1, "one"}, {2, "few"}, {3, "few"}, {4, "few"}, {5, "many"},
        {10, "many"}, {11, "many"}, {12, "many"}, {13, "many"}, {14, "many"}, {15, "many"},
        {19, "many"}, {20, "many"}, {21, "one"}, {22, "few"}, {24, "few"}, {25, "many"},
        {101, "one"}, {104, "few"}, {111, "many"}, {112, "many"}, {114, "many"},
        {1001, "one"}, {-1, "one"}, {-3, "few"}, {-11, "many"}, {-21, "one"},
        // ...808 and ...807: the extremes must not overflow on the way.
        {std::numeric_limits<qint64>::min(), "many"},
        {std::numeric_limits<qint64>::max(), "many"},
    };
    for (const PluralCase& c : cases) {
        const QString form = zelk::russianPlural(c.n, QStringLiteral("one"),
                                                 QStringLiteral("few"), QStringLiteral("many"));
        EXPECT_EQ(form.toStdString(), c.form) << "n = " << c.n;
    }
}

} // namespace
