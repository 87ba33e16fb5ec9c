/*
 * Checks the mutations by the shape of their results instead of by exact outputs. Each kind has a
 * sample input and a predicate over the text before and after, and one parameterised test runs
 * that predicate over 300 seeds. The predicates rest on small helpers that split lines, compare
 * them regardless of order, or recognise a single removed run of bytes. Separate tests cover
 * replay from a seed, the invalid UTF-8 list and the dictionary parser.
 */
#include "Mutator.h"

#include <QByteArray>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zelk::fuzz {
namespace {

using Kind = Mutator::Kind;

// Gives an unterminated last line a feed, as the mutator does with lines it moves, so that a line
// compares equal wherever it ends up. A line holds at least one byte here, so back() has something
// to read.
std::vector<std::string> linesWithFeeds(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(begin, end - begin);
        if (line.back() != '\n')
            line.push_back('\n');
        lines.push_back(line);
        begin = end;
    }
    return lines;
}

// Takes its argument by value and sorts the copy, so two lists can be compared with repeats
// counted but order ignored.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

bool isValidUtf8(const std::string& text)
{
    // Stateless makes a sequence cut off at the end of the text an error, where a stateful decoder
    // would keep it and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() has an answer only after
    // this line, although the text itself is not used.
    const QString decoded = decoder(QByteArray::fromStdString(text));
    Q_UNUSED(decoded)
    return !decoder.hasError();
}

// Whether `shorter` is `longer` with one run of consecutive bytes taken out.
bool isOneRunRemoved(const std::string& longer, const std::string& shorter)
{
    if (shorter.size() >= longer.size())
        return false;
    // Matches as far as possible from the front, then requires the rest to match after the gap.
    // For "aab" and "ab" the prefix is 1 and one byte is removed, so "b" is compared with "b". The
    // gap never passes the end of `longer`, because the prefix is at most the length of `shorter`.
    std::size_t prefix = 0;
    while (prefix < shorter.size() && shorter[prefix] == longer[prefix])
        ++prefix;
    const std::size_t removed = longer.size() - shorter.size();
    return shorter.compare(prefix, std::string::npos, longer, prefix + removed, std::string::npos) == 0;
}

// The predicates lean on this text: its four lines all differ, so any swap shows, and it holds
// exactly the three numbers the hugeNumber case looks for.
const std::string kLines = "alpha 12\nbeta -7\ngamma\ndelta 3\n";
const std::string kOther = "OTHER INPUT\n";
const std::vector<std::string> kTokens = {"->", "# off:"};

// One kind with its sample input; `holds` must accept every result the kind can give for that
// input, whatever the seed.
struct KindCase {
    const char* name;
    Kind kind;
    std::string input;
    std::function<bool(const std::string& in, const std::string& out)> holds;
};

// Found by GoogleTest through the argument's namespace, so a failing case is shown by its name and
// not as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class MutatorKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(MutatorKindTest, EveryMutationOfTheKindHasItsShape)
{
    const KindCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        // A new mutator for each seed, so the seed in a failure message reproduces that one
        // mutation without the ones before it.
        Mutator mutator(seed, kTokens);
        std::string out = c.input;
        mutator.apply(c.kind, out, kOther);
        ASSERT_TRUE(c.holds(c.input, out)) << c.name << " with seed " << seed << " gave \"" << out << '"';
    }
}

// The last argument turns each case's name into the test's name, so names must be unique and made
// of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MutatorKindTest,
    ::testing::Values(
        KindCase{"flipBit", Kind::flipBit, kLines,
                 [](const std::string& in, const std::string& out) {
                     // A flip keeps the length, and equal sizes let the loop index both strings.
                     if (in.size() != out.size())
                         return false;
                     // The cast drops the sign extension of the promoted chars. Where char is
                     // signed, 0x41 against 0xC1 gives 0xFFFFFF80, which would count as 25 bits
                     // instead of 1.
                     int bits = 0;
                     for (std::size_t i = 0; i < in.size(); ++i)
                         bits += __builtin_popcount(static_cast<unsigned char>(in[i] ^ out[i]));
                     return bits == 1;
                 }},
        KindCase{"setByte", Kind::setByte, kLines,
                 [](const std::string& in, const std::string& out) {
                     if (in.size() != out.size())
                         return false;
                     int changed = 0;
                     for (std::size_t i = 0; i < in.size(); ++i)
                         changed += in[i] != out[i];
                     // No change at all is allowed too, since the byte drawn may be the one
                     // already there.
                     return changed <= 1;
                 }},
        KindCase{"truncate", Kind::truncate, kLines,
                 [](const std::string& in, const std::string& out) {
                     // The result must be strictly shorter, so an unchanged text fails.
                     return out.size() < in.size() && in.compare(0, out.size(), out) == 0;
                 }},
        KindCase{"deleteRange", Kind::deleteRange, kLines,
                 [](const std::string& in, const std::string& out) {
                     // If the result were longer, the unsigned difference would wrap to a huge
                     // value and fail the limit of 16.
                     return in.size() - out.size() <= 16 && isOneRunRemoved(in, out);
                 }},
        KindCase{"insertBytes", Kind::insertBytes, kLines,
                 [](const std::string& in, const std::string& out) { return isOneRunRemoved(out, in); }},
        KindCase{"insertToken", Kind::insertToken, kLines,
                 [](const std::string& in, const std::string& out) {
                     // May wrap when nothing was added, but the check below returns before it is
                     // used.
                     const std::size_t added = out.size() - in.size();
                     if (!isOneRunRemoved(out, in))
                         return false;
                     // Tries every offset, because a common prefix can hide where the token went
                     // in. "->" put before "-7" gives "->-7", where the first difference suggests
                     // ">-" was added at 1, while offset 0 yields the token.
                     for (std::size_t at = 0; at + added <= out.size(); ++at) {
                         const std::string piece = out.substr(at, added);
                         std::string rest = out;
                         rest.erase(at, added);
                         if (rest == in && std::find(kTokens.begin(), kTokens.end(), piece) != kTokens.end())
                             return true;
                     }
                     return false;
                 }},
        KindCase{"duplicateLine", Kind::duplicateLine, kLines,
                 [](const std::string& in, const std::string& out) {
                     std::vector<std::string> before = linesWithFeeds(in);
                     const std::vector<std::string> after = linesWithFeeds(out);
                     if (after.size() != before.size() + 1)
                         return false;
                     // The copy may land before any line, so each line in turn is assumed to be
                     // the repeated one and the lists are compared sorted.
                     for (const std::string& line : before) {
                         std::vector<std::string> with = before;
                         with.push_back(line);
                         if (sorted(with) == sorted(after))
                             return true;
                     }
                     return false;
                 }},
        KindCase{"removeLine", Kind::removeLine, kLines,
                 [](const std::string& in, const std::string& out) {
                     const std::vector<std::string> before = linesWithFeeds(in);
                     // Compared without sorting, because the lines that remain must keep their
                     // order.
                     for (std::size_t i = 0; i < before.size(); ++i) {
                         std::vector<std::string> without = before;
                         without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
                         if (without == linesWithFeeds(out))
                             return true;
                     }
                     return false;
                 }},
        KindCase{"swapLines", Kind::swapLines, kLines,
                 [](const std::string& in, const std::string& out) {
                     // The first condition rules out a swap that did nothing, the second one that
                     // lost or altered a line.
                     return out != in && sorted(linesWithFeeds(in)) == sorted(linesWithFeeds(out));
                 }},
        KindCase{"hugeNumber", Kind::hugeNumber, kLines,
                 [](const std::string& in, const std::string& out) {
                     // Each text is looked up at its first occurrence, which in this input is the
                     // number itself. "-7" includes its sign, so a result that kept the old minus
                     // would fail.
                     for (const char* number : {"12", "-7", "3"}) {
                         const std::size_t at = in.find(number);
                         for (const std::string& huge : Mutator::hugeNumbers()) {
                             std::string expected = in;
                             expected.replace(at, std::string(number).size(), huge);
                             if (out == expected)
                                 return true;
                         }
                     }
                     return false;
                 }},
        KindCase{"binaryInteger", Kind::binaryInteger, std::string("GGUF\x03\0\0\0", 8) + kLines,
                 [](const std::string& in, const std::string& out) {
                     // A value of up to 8 bytes written at the very end can lengthen the data by
                     // its full width.
                     if (out.size() < in.size() || out.size() > in.size() + 8)
                         return false;
                     std::size_t first = out.size();
                     std::size_t last = 0;
                     for (std::size_t i = 0; i < out.size(); ++i) {
                         // Bytes past the old end count as changed, and testing that first keeps
                         // `in` from being read out of range.
                         if (i >= in.size() || in[i] != out[i]) {
                             first = std::min(first, i);
                             last = i;
                         }
                     }
                     // All changes must fit in a window of 8 bytes. `first` keeps its start value
                     // when the bytes written equal those already there, such as a zero over
                     // zeros.
                     return first == out.size() || last - first < 8;
                 }},
        KindCase{"invalidUtf8", Kind::invalidUtf8, "na\xC3\xAFve \xE2\x80\x94 text\n",
                 [](const std::string&, const std::string& out) { return !isValidUtf8(out); }},
        KindCase{"splice", Kind::splice, kLines,
                 [](const std::string& in, const std::string& out) {
                     // Looks for a split where the front comes from the input and the rest is a
                     // non-empty ending of the other text. Once a front differs, longer ones
                     // differ too. That break also comes before substr() could be asked for a
                     // start past the end of `out`.
                     for (std::size_t keep = 0; keep <= in.size(); ++keep) {
                         if (out.compare(0, keep, in, 0, keep) != 0)
                             break;
                         const std::string tail = out.substr(keep);
                         if (!tail.empty() && kOther.size() >= tail.size()
                             && kOther.compare(kOther.size() - tail.size(), tail.size(), tail) == 0)
                             return true;
                     }
                     return false;
                 }}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(MutatorTest, TheSameSeedGivesTheSameInputsAndAnotherSeedOthers)
{
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    const std::vector<std::string> seeds = {kLines, kOther, std::string("GGUF\x03\0\0\0", 8)};
    Mutator first(42, kTokens);
    Mutator again(42, kTokens);
    Mutator other(43, kTokens);
    bool differs = false;
    // The mutators live through all 200 rounds, so the state left by one input must also agree for
    // the next.
    for (int i = 0; i < 200; ++i) {
        const std::string input = first.next(seeds, 1024);
        ASSERT_EQ(input, again.next(seeds, 1024)) << "input " << i;
        ASSERT_LE(input.size(), 1024u);
        // Once a difference is seen, `other` is no longer advanced; the comparison of the first
        // two does not depend on it.
        differs = differs || input != other.next(seeds, 1024);
    }
    EXPECT_TRUE(differs);
}

TEST(MutatorTest, InvalidSequencesAreInvalidWhereverTheyStand)
{
    for (const std::string& sequence : Mutator::invalidSequences()) {
        // The neighbours are nothing, a one-byte character and a two-byte one, whose bytes must
        // not complete a sequence that was cut short.
        for (const std::string& around : {std::string(), std::string("a"), std::string("\xC3\xA9")}) {
            EXPECT_FALSE(isValidUtf8(around + sequence + around)) << '"' << around + sequence + around << '"';
            EXPECT_FALSE(isValidUtf8(sequence + around)) << '"' << sequence + around << '"';
        }
    }
}

// nullopt stands for a rejected text, which is distinct from an empty list of tokens.
struct DictionaryCase {
    const char* text;
    std::optional<std::vector<std::string>> tokens;
};

void PrintTo(const DictionaryCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class DictionaryParseTest : public ::testing::TestWithParam<DictionaryCase> {};

TEST_P(DictionaryParseTest, ReadsLibFuzzerDictionaries)
{
    EXPECT_EQ(parseDictionary(GetParam().text), GetParam().tokens) << GetParam().text;
}

// Empty text is a valid dictionary without tokens. The raw strings hand their backslashes to the
// parser untouched, so "a\x41\"b\\" arrives with its escapes and comes out as aA"b\. The expected
// value for \x00 needs an explicit length to hold its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, DictionaryParseTest,
    ::testing::Values(
        DictionaryCase{"", std::vector<std::string>{}},
        DictionaryCase{"# a comment\n\n  \"->\"  \nkey=\"# off:\"\r\n", std::vector<std::string>{"->", "# off:"}},
        DictionaryCase{R"("a\x41\"b\\")", std::vector<std::string>{"aA\"b\\"}},
        DictionaryCase{R"("\x00\xff")", std::vector<std::string>{std::string("\0\xff", 2)}},
        DictionaryCase{"\"unterminated\n", std::nullopt},
        DictionaryCase{"x\"y\"\n", std::nullopt},
        DictionaryCase{R"("a"b")", std::nullopt},
        DictionaryCase{R"("\x4")", std::nullopt},
        DictionaryCase{R"("\q")", std::nullopt},
        DictionaryCase{"bare\n", std::nullopt}));

} // namespace
} // namespace zelk::fuzz
