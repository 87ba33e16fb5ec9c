#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::fuzz {

// A small random generator whose sequence depends only on its seed (splitmix64), so that a
// run of mutations can be replayed anywhere from the seed alone.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next();
    // Uniform in [0, bound); 0 when bound is 0.
    std::uint64_t below(std::uint64_t bound);
    bool oneIn(std::uint64_t n) { return below(n) == 0; }

private:
    std::uint64_t m_state;
};

// Deterministic mutations of byte strings, shaped after what goes wrong in files written by
// hand or cut off in transfer: flipped bits, truncations, inserted and deleted bytes, lines
// duplicated, removed or swapped, numbers made huge, binary integers set to edge values,
// invalid UTF-8 and pieces of another input spliced in.
class Mutator {
public:
    enum class Kind {
        flipBit,
        setByte,
        truncate,
        deleteRange,
        insertBytes,
        insertToken,
        duplicateLine,
        removeLine,
        swapLines,
        hugeNumber,
        binaryInteger,
        invalidUtf8,
        splice,
    };
    static constexpr int kKindCount = static_cast<int>(Kind::splice) + 1;

    // `tokens`: words of the format under test (keys, markers) that insertToken puts in.
    explicit Mutator(std::uint64_t seed, std::vector<std::string> tokens = {});

    // Applies one mutation of `kind` to `data`; `other` is the input splice() takes from.
    void apply(Kind kind, std::string& data, std::string_view other);

    // The next input: one of `seeds` (which must not be empty) with one to four mutations,
    // cut to `maxLength` bytes.
    std::string next(const std::vector<std::string>& seeds, std::size_t maxLength);

    Random& random() noexcept { return m_random; }

    // The texts hugeNumber() puts where a number stood.
    static const std::vector<std::string>& hugeNumbers();
    // The byte sequences invalidUtf8() puts in; none of them is valid UTF-8 wherever it stands.
    static const std::vector<std::string>& invalidSequences();

private:
    std::size_t position(const std::string& data, bool end);

    Random m_random;
    std::vector<std::string> m_tokens;
};

// Tokens from a dictionary in libFuzzer's format: one `"text"` or `name="text"` per line,
// with \\, \" and \xNN escapes; blank lines and lines starting with "#" are skipped.
// Nothing when a line is malformed.
std::optional<std::vector<std::string>> parseDictionary(std::string_view text);

} // namespace zelk::fuzz
