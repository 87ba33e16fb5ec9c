/*
 * Checks which warnings a dictionary entry raises, their exact wording and their order. One
 * parameterised test builds an entry from each case, runs the check and compares the whole list,
 * so an extra, absent or reordered warning fails. The helper functions build the wordings around
 * the heard text, which the cases pass as it should be shown: trimmed, but in its typed letter
 * case. The ordinary-word and very-short warnings exclude each other, while the one about
 * rewriting a text to itself can follow either or stand alone.
 */
#include "TextPrinters.h"
#include "ZELKDictionary/DictionaryWarning.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelk {
namespace {

using Kind = DictionaryEntry::Kind;

QString ordinary(const QString& heard)
{
    return QStringLiteral("\u201C") + heard
        + QStringLiteral("\u201D is an ordinary word. This will rewrite every use of it, not just the ones you mean. "
                         "Consider a longer phrase.");
}

QString veryShort(const QString& heard)
{
    return QStringLiteral("\u201C") + heard + QStringLiteral("\u201D is very short and will match often. Consider a longer phrase.");
}

QString itself(const QString& heard)
{
    // Quotes the heard text and not the written one: for "Claude" rewritten to " claude " the
    // message shows "Claude".
    return QStringLiteral("This rewrites \u201C") + heard + QStringLiteral("\u201D to itself, so it will never change anything.");
}

struct WarningCase {
    const char* name;
    Kind kind;
    QString hear;
    QString write;
    // Left empty when the entry must raise no warning.
    QStringList messages;
};

void PrintTo(const WarningCase& c, std::ostream* out)
{
    *out << c.name;
}

class DictionaryWarningCheck : public ::testing::TestWithParam<WarningCase> {};

TEST_P(DictionaryWarningCheck, GivesTheWarningsInOrder)
{
    const WarningCase& c = GetParam();
    // The constructor takes write before hear, the reverse of the field order in the case. Both
    // are QString, so a swap would compile.
    const DictionaryEntry entry(c.kind, c.write, c.hear);
    QStringList messages;
    for (const DictionaryWarning& warning : DictionaryWarning::check(entry)) {
        // The message serves as the id, so two warnings with the same text would share one.
        EXPECT_EQ(warning.id(), warning.message);
        messages.append(warning.message);
    }
    EXPECT_EQ(messages, c.messages);
}

// Two UTF-16 code units that form one visible character. "caf" + kE is five units but four
// characters and raises nothing; kE + "t" + kE is five units but three characters and counts as
// very short.
const QString kE = QStringLiteral("e\u0301"); // é, decomposed

// The length rule is for a single word of up to three characters: "app" warns, "okay" does not.
// Parts joined by a space or a hyphen count as a phrase, so "cloud-code" and "ok - go" raise
// nothing, and neither does blank text. The comparison with the written text trims, treats
// composed and decomposed letters as equal and folds case in full: "Straße" and "STRASSE" both
// fold to "strasse", although they differ in length.
INSTANTIATE_TEST_SUITE_P(
    Entries, DictionaryWarningCheck,
    ::testing::Values(
        WarningCase{"termNeverWarns", Kind::term, QStringLiteral("the"), QStringLiteral("the"), {}},
        WarningCase{"termWithShortText", Kind::term, {}, QStringLiteral("ok"), {}},
        WarningCase{"emptyHeard", Kind::correction, {}, QStringLiteral("x"), {}},
        WarningCase{"blankHeard", Kind::correction, QStringLiteral(" \t\n\u00A0"), QStringLiteral(" "), {}},
        WarningCase{"ordinaryShownAsTyped", Kind::correction, QStringLiteral("The"), QStringLiteral("A"),
                    {ordinary(QStringLiteral("The"))}},
        WarningCase{"ordinaryShownTrimmed", Kind::correction, QStringLiteral("  THE\u2003"), QStringLiteral("A"),
                    {ordinary(QStringLiteral("THE"))}},
        // Ordinary words outrank the length rule: «a» is both.
        WarningCase{"ordinaryNotAlsoShort", Kind::correction, QStringLiteral("a"), QStringLiteral("b"),
                    {ordinary(QStringLiteral("a"))}},
        WarningCase{"lastWordOfTheSet", Kind::correction, QStringLiteral("Your"), QStringLiteral("Yours"),
                    {ordinary(QStringLiteral("Your"))}},
        WarningCase{"shortOk", Kind::correction, QStringLiteral("ok"), QStringLiteral("OK!"),
                    {veryShort(QStringLiteral("ok"))}},
        WarningCase{"shortApp", Kind::correction, QStringLiteral("app"), QStringLiteral("App Store"),
                    {veryShort(QStringLiteral("app"))}},
        WarningCase{"fourLettersNotShort", Kind::correction, QStringLiteral("okay"), QStringLiteral("OK"), {}},
        WarningCase{"russianThreeLetters", Kind::correction, QStringLiteral("кот"), QStringLiteral("Кот Матроскин"),
                    {veryShort(QStringLiteral("кот"))}},
        WarningCase{"russianFiveLetters", Kind::correction, QStringLiteral("кошка"), QStringLiteral("Мурка"), {}},
        // Three decomposed accented letters are three characters (six code units).
        WarningCase{"decomposedCountsCharacters", Kind::correction, kE + QStringLiteral("t") + kE,
                    QStringLiteral("summer"), {veryShort(kE + QStringLiteral("t") + kE)}},
        WarningCase{"decomposedFourCharacters", Kind::correction, QStringLiteral("caf") + kE, QStringLiteral("coffee"), {}},
        WarningCase{"twoOrdinaryWords", Kind::correction, QStringLiteral("cloud code"), QStringLiteral("Claude Code"), {}},
        WarningCase{"hyphenJoined", Kind::correction, QStringLiteral("cloud-code"), QStringLiteral("Claude Code"), {}},
        WarningCase{"hyphenWithSpaces", Kind::correction, QStringLiteral("ok - go"), QStringLiteral("OK, go"), {}},
        WarningCase{"ordinaryAndItself", Kind::correction, QStringLiteral("code"), QStringLiteral("Code"),
                    {ordinary(QStringLiteral("code")), itself(QStringLiteral("code"))}},
        WarningCase{"shortAndItself", Kind::correction, QStringLiteral("mrs"), QStringLiteral("MRS"),
                    {veryShort(QStringLiteral("mrs")), itself(QStringLiteral("mrs"))}},
        WarningCase{"onlyItself", Kind::correction, QStringLiteral("Claude"), QStringLiteral(" claude "),
                    {itself(QStringLiteral("Claude"))}},
        WarningCase{"russianItself", Kind::correction, QStringLiteral("Привет"), QStringLiteral("ПРИВЕТ"),
                    {itself(QStringLiteral("Привет"))}},
        WarningCase{"composedAgainstDecomposed", Kind::correction, QStringLiteral("Caf\u00E9"), QStringLiteral("CAFE\u0301"),
                    {itself(QStringLiteral("Caf\u00E9"))}},
        WarningCase{"fullCaseFolding", Kind::correction, QStringLiteral("Stra\u00DFe"), QStringLiteral("STRASSE"),
                    {itself(QStringLiteral("Stra\u00DFe"))}},
        WarningCase{"onlyHyphensHasNoWords", Kind::correction, QStringLiteral("--"), QStringLiteral("x"), {}},
        WarningCase{"onlyHyphensToItself", Kind::correction, QStringLiteral("--"), QStringLiteral("--"),
                    {itself(QStringLiteral("--"))}},
        // A tab joins words here although the corrector treats it as a gap.
        WarningCase{"tabDoesNotSplit", Kind::correction, QStringLiteral("new\tline"), QStringLiteral("newline"), {}},
        WarningCase{"differentWritten", Kind::correction, QStringLiteral("anthropick"), QStringLiteral("Anthropic"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zelk
