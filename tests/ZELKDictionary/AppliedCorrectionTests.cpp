/*
 * Checks that a correction record survives the trip to JSON and back, that equality takes in all
 * three of its fields, and that decoding is strict. A malformed object gives no value at all,
 * rather than a record with defaults filled in.
 */
#include "TextPrinters.h"
#include "ZELKDictionary/AppliedCorrection.h"

#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(AppliedCorrection, KeyedFormRoundTrips)
{
    const AppliedCorrection correction{QStringLiteral("клод-код"), QStringLiteral("Claude $1 Code"), 3};
    const QJsonObject object = correction.toJson();
    // QJsonObject gives its keys sorted, so this order says nothing about the order in which
    // toJson adds them.
    EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("count"), QStringLiteral("from"), QStringLiteral("to")}));
    EXPECT_EQ(object.value(QStringLiteral("from")).toString(), correction.from);
    EXPECT_EQ(object.value(QStringLiteral("to")).toString(), correction.to);
    EXPECT_EQ(object.value(QStringLiteral("count")).toInteger(), 3);
    EXPECT_EQ(AppliedCorrection::fromJson(object), correction);
}

TEST(AppliedCorrection, DecodesFromHistoryText)
{
    // The unknown key is ignored, unlike a missing or mistyped one, which fails the decoding.
    const auto object = QJsonDocument::fromJson(R"({"from":"cloud-code","to":"Claude Code","count":2,"extra":1})").object();
    EXPECT_EQ(AppliedCorrection::fromJson(object),
              (AppliedCorrection{QStringLiteral("cloud-code"), QStringLiteral("Claude Code"), 2}));
}

TEST(AppliedCorrection, EqualityAndHashCoverEveryField)
{
    const AppliedCorrection base{QStringLiteral("a"), QStringLiteral("b"), 1};
    // Each of these differs from the base in one field, the texts only by case.
    const QList<AppliedCorrection> others = {
        {QStringLiteral("A"), QStringLiteral("b"), 1},
        {QStringLiteral("a"), QStringLiteral("B"), 1},
        {QStringLiteral("a"), QStringLiteral("b"), 2},
    };
    // Two equal records must hash alike to collapse into one; the three others then bring the set
    // to four.
    QSet<AppliedCorrection> set{base, AppliedCorrection(base)};
    EXPECT_EQ(set.size(), 1);
    for (const AppliedCorrection& other : others) {
        EXPECT_NE(other, base);
        set.insert(other);
    }
    EXPECT_EQ(set.size(), 1 + others.size());
}

class AppliedCorrectionBadJson : public ::testing::TestWithParam<const char*> {};

TEST_P(AppliedCorrectionBadJson, FailsToDecode)
{
    const QJsonObject object = QJsonDocument::fromJson(GetParam()).object();
    // Text that does not parse gives an empty object, which would fail to decode for the wrong
    // reason and hide a typo in the case.
    ASSERT_FALSE(object.isEmpty()) << "the case's JSON does not parse";
    EXPECT_EQ(AppliedCorrection::fromJson(object), std::nullopt);
}

// Three objects lack a key; the rest have a value of the wrong kind. Nothing is converted: the
// string "1", true, the fraction 1.5 and 1e300, too large for an integer, are all refused as
// counts.
INSTANTIATE_TEST_SUITE_P(Objects, AppliedCorrectionBadJson,
                         ::testing::Values(R"({"to":"b","count":1})", R"({"from":"a","count":1})", R"({"from":"a","to":"b"})",
                                           R"({"from":"a","to":"b","count":"1"})", R"({"from":"a","to":"b","count":1.5})",
                                           R"({"from":"a","to":"b","count":1e300})", R"({"from":1,"to":"b","count":1})",
                                           R"({"from":"a","to":null,"count":1})", R"({"from":"a","to":"b","count":true})"));

} // namespace
} // namespace zelk
