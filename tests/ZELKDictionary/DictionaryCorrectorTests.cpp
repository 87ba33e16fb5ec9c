/*
 * Tables of cases for the two things made from dictionary entries: a text rewritten by the
 * corrections, with a record of what was replaced, and a list of written phrases to bias with. In
 * the first table each case builds a corrector from its entries and applies it once to its input;
 * in the second the entries go straight to a static function. The order of the entries matters in
 * both: it settles ties between rules of equal length, which spelling of a repeated phrase is
 * kept, and which phrases fit under the limit.
 */
#include "TextPrinters.h"
#include "ZELKDictionary/DictionaryCorrector.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelk {

// Stands in zelk itself, outside the unnamed namespace, because GoogleTest finds printers by
// argument-dependent lookup, which does not look into an unnamed namespace nested in the type's
// own.
void PrintTo(const AppliedCorrection& c, std::ostream* out)
{
    *out << '{';
    PrintTo(c.from, out);
    *out << " -> ";
    PrintTo(c.to, out);
    *out << " x" << c.count << '}';
}

namespace {

using Kind = DictionaryEntry::Kind;

// Takes the heard text first, as a reader thinks of a correction, while the entry's constructor
// wants the written text before the heard one. Swapping the two here would compile without
// complaint, as both are strings.
DictionaryEntry correction(const QString& hear, const QString& write, bool enabled = true)
{
    return DictionaryEntry(Kind::correction, write, hear, enabled);
}

// A term has no heard text, so it yields no rewriting rule, but its written text still counts as a
// bias phrase.
DictionaryEntry term(const QString& write, bool enabled = true)
{
    return DictionaryEntry(Kind::term, write, {}, enabled);
}

const QString kDecomposedE = QStringLiteral("e\u0301");

struct ApplyCase {
    // Becomes part of the test's name, so GoogleTest needs it to be unique within the table and
    // made of letters and digits.
    const char* name;
    QList<DictionaryEntry> entries;
    QString input;
    // The whole text expected back, not just the replaced parts. One usable rule is enough for the
    // input to come back composed even where nothing matches; with no usable rule it comes back
    // unchanged.
    QString output;
    // One record for each rule that matched, in the order the rules ran, not the order of the
    // matches in the text. The first field is the text of that rule's first match, as it stands
    // after composition, and the count covers all its matches: cloud-code followed by Cloud Code
    // gives one record with cloud-code and 2.
    QList<AppliedCorrection> applied;
};

// Printing the name alone keeps the parameter readable in test listings and failures.
void PrintTo(const ApplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class DictionaryCorrectorApply : public ::testing::TestWithParam<ApplyCase> {};

// Text and records are compared separately, so one failing run shows whether the rewriting, the
// bookkeeping or both went wrong.
TEST_P(DictionaryCorrectorApply, RewritesAndRecords)
{
    const ApplyCase& c = GetParam();
    const DictionaryCorrector corrector(c.entries);
    const DictionaryCorrector::Result result = corrector.apply(c.input);
    EXPECT_EQ(result.text, c.output);
    EXPECT_EQ(result.applied, c.applied);
}

// Shared by many cases. It has two words, so a case can vary what stands between them, and its ten
// characters put it ahead of a shorter rule such as code.
const DictionaryEntry kCloudCode = correction(QStringLiteral("cloud code"), QStringLiteral("Claude Code"));

// Rules run one after another over the whole text, each seeing what earlier ones wrote. In
// lengthOfStoredText the five characters of "  q  " beat the three of "xyz", so the q rule is
// already done when xyz turns into q, and the q stays. A match ignores case, accepts a run of
// spaces and hyphens or nothing between words, and may not touch a letter or digit: v2 matches in
// "v2." but not in "v22" or "2v2". In writtenTextIsLiteral the text keeps its backslashes, while
// the recorded form has none.
INSTANTIATE_TEST_SUITE_P(
    Texts, DictionaryCorrectorApply,
    ::testing::Values(
        // Without rules the text is not even normalised.
        ApplyCase{"noRulesLeavesTextAlone", {}, QStringLiteral("caf") + kDecomposedE, QStringLiteral("caf") + kDecomposedE, {}},
        ApplyCase{"termsAndDisabledGiveNoRules",
                  {term(QStringLiteral("caf\u00E9")), correction(QStringLiteral("cafe"), QStringLiteral("x"), false)},
                  QStringLiteral("caf") + kDecomposedE, QStringLiteral("caf") + kDecomposedE, {}},
        ApplyCase{"separatorsOnlyGiveNoRule",
                  {correction(QStringLiteral(" -\t- "), QStringLiteral("dash")), correction(QStringLiteral("\u00A0\n"), QStringLiteral("x"))},
                  QStringLiteral("a - b caf") + kDecomposedE, QStringLiteral("a - b caf") + kDecomposedE, {}},
        ApplyCase{"emptyText", {kCloudCode}, {}, {}, {}},
        ApplyCase{"noMatchComesBackComposed", {kCloudCode}, QStringLiteral("caf") + kDecomposedE, QStringLiteral("caf\u00E9"), {}},
        ApplyCase{"firstMatchAndCount", {kCloudCode}, QStringLiteral("I use cloud-code and Cloud Code daily"),
                  QStringLiteral("I use Claude Code and Claude Code daily"),
                  {{QStringLiteral("cloud-code"), QStringLiteral("Claude Code"), 2}}},
        ApplyCase{"anySeparatorRunOrNone", {kCloudCode},
                  QStringLiteral("cloudcode|cloud\ncode|cloud\u00A0code|CLOUD - code|cloud\t-\u2003code"),
                  QStringLiteral("Claude Code|Claude Code|Claude Code|Claude Code|Claude Code"),
                  {{QStringLiteral("cloudcode"), QStringLiteral("Claude Code"), 5}}},
        ApplyCase{"notInsideLongerWords", {kCloudCode}, QStringLiteral("icloud code, cloud codes, cloud code2, 3cloud code"),
                  QStringLiteral("icloud code, cloud codes, cloud code2, 3cloud code"), {}},
        ApplyCase{"punctuationIsABoundary", {kCloudCode}, QStringLiteral("(cloud code)_cloud code."),
                  QStringLiteral("(Claude Code)_Claude Code."), {{QStringLiteral("cloud code"), QStringLiteral("Claude Code"), 2}}},
        // Listed shorter first: the longer heard text still runs first, and the shorter one then
        // matches inside its output.
        ApplyCase{"longestFirst",
                  {correction(QStringLiteral("code"), QStringLiteral("Kode")), kCloudCode},
                  QStringLiteral("cloud code"), QStringLiteral("Claude Kode"),
                  {{QStringLiteral("cloud code"), QStringLiteral("Claude Code"), 1}, {QStringLiteral("Code"), QStringLiteral("Kode"), 1}}},
        ApplyCase{"equalLengthsKeepDictionaryOrder",
                  {correction(QStringLiteral("foo"), QStringLiteral("bar")), correction(QStringLiteral("bar"), QStringLiteral("baz"))},
                  QStringLiteral("foo"), QStringLiteral("baz"),
                  {{QStringLiteral("foo"), QStringLiteral("bar"), 1}, {QStringLiteral("bar"), QStringLiteral("baz"), 1}}},
        // Length is counted on the heard text as stored, spaces included.
        ApplyCase{"lengthOfStoredText",
                  {correction(QStringLiteral("xyz"), QStringLiteral("q")), correction(QStringLiteral("  q  "), QStringLiteral("done"))},
                  QStringLiteral("xyz"), QStringLiteral("q"), {{QStringLiteral("xyz"), QStringLiteral("q"), 1}}},
        // A decomposed «é» is one character: «xy» (two) runs before it.
        ApplyCase{"lengthInCharacters",
                  {correction(kDecomposedE, QStringLiteral("zz")), correction(QStringLiteral("xy"), QStringLiteral("\u00E9"))},
                  QStringLiteral("xy"), QStringLiteral("zz"),
                  {{QStringLiteral("xy"), QStringLiteral("\u00E9"), 1}, {QStringLiteral("\u00E9"), QStringLiteral("zz"), 1}}},
        ApplyCase{"writtenTextIsLiteral", {correction(QStringLiteral("sig"), QStringLiteral("$1 \\1 a\\b $0 \\\\"))},
                  QStringLiteral("my sig here"), QStringLiteral("my $1 \\1 a\\b $0 \\\\ here"),
                  {{QStringLiteral("sig"), QStringLiteral("$1 1 ab $0 "), 1}}},
        ApplyCase{"writtenCaseAsWritten", {correction(QStringLiteral("Cloud Code"), QStringLiteral("claude code"))},
                  QStringLiteral("CLOUD CODE"), QStringLiteral("claude code"),
                  {{QStringLiteral("CLOUD CODE"), QStringLiteral("claude code"), 1}}},
        ApplyCase{"patternCharactersAreLiteral",
                  {correction(QStringLiteral("a+b"), QStringLiteral("sum")), correction(QStringLiteral("a.b"), QStringLiteral("dot"))},
                  QStringLiteral("A+B aab axb a.b (a)"), QStringLiteral("sum aab axb dot (a)"),
                  {{QStringLiteral("A+B"), QStringLiteral("sum"), 1}, {QStringLiteral("a.b"), QStringLiteral("dot"), 1}}},
        ApplyCase{"bracketsAndBackslashInHeard", {correction(QStringLiteral("[x]\\d"), QStringLiteral("ok"))},
                  QStringLiteral("[x]\\d x1"), QStringLiteral("ok x1"), {{QStringLiteral("[x]\\d"), QStringLiteral("ok"), 1}}},
        ApplyCase{"digitsAreWordCharacters", {correction(QStringLiteral("v2"), QStringLiteral("version two"))},
                  QStringLiteral("V2 v22 2v2 v2."), QStringLiteral("version two v22 2v2 version two."),
                  {{QStringLiteral("V2"), QStringLiteral("version two"), 2}}},
        ApplyCase{"hyphenatedHeard", {correction(QStringLiteral("e-mail"), QStringLiteral("email"))},
                  QStringLiteral("E mail, e-mail, email"), QStringLiteral("email, email, email"),
                  {{QStringLiteral("E mail"), QStringLiteral("email"), 3}}},
        ApplyCase{"russianCaseAndSeparators", {correction(QStringLiteral("клод код"), QStringLiteral("Claude Code"))},
                  QStringLiteral("Клод-Код и КЛОД КОД и клодкод"), QStringLiteral("Claude Code и Claude Code и Claude Code"),
                  {{QStringLiteral("Клод-Код"), QStringLiteral("Claude Code"), 3}}},
        ApplyCase{"russianNotInsideWords", {correction(QStringLiteral("клод код"), QStringLiteral("Claude Code"))},
                  QStringLiteral("аклод код, клод кодекс"), QStringLiteral("аклод код, клод кодекс"), {}},
        ApplyCase{"russianYo", {correction(QStringLiteral("ёлка"), QStringLiteral("Ёлка"))},
                  QStringLiteral("ЁЛКА и е\u0308лка"), QStringLiteral("Ёлка и Ёлка"), {{QStringLiteral("ЁЛКА"), QStringLiteral("Ёлка"), 2}}},
        ApplyCase{"decomposedHeardMatchesComposedText", {correction(QStringLiteral("cafe\u0301"), QStringLiteral("Caf\u00E9"))},
                  QStringLiteral("CAF\u00C9 au lait, caf") + kDecomposedE,
                  QStringLiteral("Caf\u00E9 au lait, Caf\u00E9"), {{QStringLiteral("CAF\u00C9"), QStringLiteral("Caf\u00E9"), 2}}},
        // Letters with more than one other case: Kelvin sign (which composition turns into
        // «K»), long s, final sigma, capital sharp s, and a letter beyond the basic plane.
        ApplyCase{"everyCaseVariant",
                  {correction(QStringLiteral("kelvin"), QStringLiteral("K1")), correction(QStringLiteral("sun"), QStringLiteral("S1")),
                   correction(QStringLiteral("\u03C3\u03BF\u03C6\u03BF\u03C3"), QStringLiteral("G1")),
                   correction(QStringLiteral("stra\u00DFe"), QStringLiteral("B1")),
                   correction(QStringLiteral("\U00010428x"), QStringLiteral("D1"))},
                  QStringLiteral("\u212Aelvin \u017Fun \u03A3\u039F\u03A6\u039F\u03A3 \u03C3\u03BF\u03C6\u03BF\u03C2 STRA\u1E9EE \U00010400X"),
                  QStringLiteral("K1 S1 G1 G1 B1 D1"),
                  {{QStringLiteral("Kelvin"), QStringLiteral("K1"), 1},
                   {QStringLiteral("STRA\u1E9EE"), QStringLiteral("B1"), 1},
                   {QStringLiteral("\u03A3\u039F\u03A6\u039F\u03A3"), QStringLiteral("G1"), 2},
                   {QStringLiteral("\u017Fun"), QStringLiteral("S1"), 1},
                   {QStringLiteral("\U00010400X"), QStringLiteral("D1"), 1}}},
        // Only a rule whose every word occurs may match; one word present is not enough.
        ApplyCase{"allWordsNeeded", {correction(QStringLiteral("alpha beta"), QStringLiteral("AB"))},
                  QStringLiteral("alpha gamma"), QStringLiteral("alpha gamma"), {}},
        // An accent after the heard word makes another word, not a match followed by a mark.
        ApplyCase{"accentedLetterIsNotTheWord", {correction(QStringLiteral("cafe"), QStringLiteral("coffee"))},
                  QStringLiteral("caf") + kDecomposedE + QStringLiteral(" cafe"), QStringLiteral("caf\u00E9 coffee"),
                  {{QStringLiteral("cafe"), QStringLiteral("coffee"), 1}}},
        // The written text is inserted as written, not composed.
        ApplyCase{"writtenNotNormalised", {correction(QStringLiteral("cafe"), QStringLiteral("caf") + kDecomposedE)},
                  QStringLiteral("cafe"), QStringLiteral("caf") + kDecomposedE, {{QStringLiteral("cafe"), QStringLiteral("caf") + kDecomposedE, 1}}},
        // A heard text that is not valid UTF-16 yields no rule; the others still apply.
        ApplyCase{"unusableHeardIsSkipped",
                  {correction(QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("bad")),
                   correction(QStringLiteral("ok"), QStringLiteral("OK"))},
                  QStringLiteral("ok"), QStringLiteral("OK"), {{QStringLiteral("ok"), QStringLiteral("OK"), 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BiasCase {
    const char* name;
    QList<DictionaryEntry> entries;
    // Compared as a list, so the order and the exact spelling of the phrases count as well as
    // their presence.
    QStringList phrases;
};

void PrintTo(const BiasCase& c, std::ostream* out)
{
    *out << c.name;
}

class DictionaryCorrectorBias : public ::testing::TestWithParam<BiasCase> {};

// The function is called on the type, so the phrases depend on the entries alone and not on the
// rules a corrector builds.
TEST_P(DictionaryCorrectorBias, GivesTheWrittenPhrases)
{
    EXPECT_EQ(DictionaryCorrector::biasPhrases(GetParam().entries), GetParam().phrases);
}

// Counts from 1, so the last entry carries the number asked for. The names differ in their digits,
// so none is dropped as a repeat of another.
QList<DictionaryEntry> numberedTerms(int count)
{
    QList<DictionaryEntry> entries;
    for (int i = 1; i <= count; ++i)
        entries.append(term(QStringLiteral("Phrase %1").arg(i)));
    return entries;
}

// Has to build its texts with the same pattern as numberedTerms, since the limit cases compare the
// two lists phrase by phrase.
QStringList numberedPhrases(int count)
{
    QStringList phrases;
    for (int i = 1; i <= count; ++i)
        phrases.append(QStringLiteral("Phrase %1").arg(i));
    return phrases;
}

// An entry is passed over if it is disabled, blank once trimmed, or the same as a phrase already
// taken when case and composition are ignored. The first spelling stays: Claude Code is kept and
// the later claude code dropped. A correction gives its written text, never the heard one. Phrases
// are taken in dictionary order up to forty, so of 41 terms Phrase 41 is left out.
INSTANTIATE_TEST_SUITE_P(
    Entries, DictionaryCorrectorBias,
    ::testing::Values(
        BiasCase{"empty", {}, {}},
        BiasCase{"repeatsAndDisabled",
                 {term(QStringLiteral("Claude Code")), correction(QStringLiteral("cloud code"), QStringLiteral("claude code")),
                  term(QStringLiteral("Anthropic"), false)},
                 {QStringLiteral("Claude Code")}},
        BiasCase{"writtenNotHeard", {correction(QStringLiteral("anthropick"), QStringLiteral("Anthropic"))}, {QStringLiteral("Anthropic")}},
        BiasCase{"trimmedAndBlankSkipped",
                 {term(QStringLiteral(" \t")), term(QStringLiteral("\u00A0Zed\n")), correction(QStringLiteral("x"), QStringLiteral(" "))},
                 {QStringLiteral("Zed")}},
        BiasCase{"russianCase", {term(QStringLiteral("Привет")), term(QStringLiteral("ПРИВЕТ")), term(QStringLiteral("Пока"))},
                 {QStringLiteral("Привет"), QStringLiteral("Пока")}},
        BiasCase{"composedAndDecomposedAreOne", {term(QStringLiteral("Caf\u00E9")), term(QStringLiteral("CAFE\u0301"))},
                 {QStringLiteral("Caf\u00E9")}},
        BiasCase{"atMostForty", numberedTerms(41), numberedPhrases(40)},
        // Skipped entries do not use up the limit.
        BiasCase{"limitCountsTakenPhrases",
                 [] {
                     auto entries = numberedTerms(40);
                     // Comes before the numbered terms, so this lower-case spelling is the one
                     // kept and the later Phrase 2 becomes the repeat.
                     entries.prepend(term(QStringLiteral("phrase 2")));
                     // Ends up first of 42 entries. With this one disabled and Phrase 2 a repeat,
                     // exactly forty phrases remain; if skipped entries used up the limit, the
                     // last ones would be missing.
                     entries.prepend(term(QStringLiteral("Off"), false));
                     return entries;
                 }(),
                 [] {
                     auto phrases = numberedPhrases(39);
                     // Index 1 is Phrase 2 only while the list still starts with Phrase 1, so the
                     // removal has to come before the prepend.
                     phrases.removeAt(1);
                     phrases.prepend(QStringLiteral("phrase 2"));
                     // 39 phrases less one, plus the one in front, make 39; Phrase 40 fills the
                     // last place, which shows that the two skipped entries cost nothing.
                     phrases.append(QStringLiteral("Phrase 40"));
                     return phrases;
                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zelk
