/*
 * Derives fuzz inputs from seed strings by random edits, and reads the token lists that one of
 * those edits inserts. A mutator takes its choices from one generator whose state moves on with
 * each draw, so an input depends on the constructor's seed, the tokens and the calls made before
 * it. Building an input copies one seed string, picks a second as splice material, edits the copy
 * in place one to four times and cuts it to the length limit last. The dictionary parser stands
 * apart: its result has the type the mutator's constructor takes as tokens.
 */
#include "Mutator.h"

#include <algorithm>
#include <cctype>

namespace zelk::fuzz {

namespace {

// Offsets into the string given to linesOf(); they hold only until that string is edited.
struct Line {
    std::size_t begin;
    std::size_t length; // the line feed included, where there is one
};

// Cuts after each line feed, so the lines cover the data without gaps: "a\nb" gives {0, 2} and {2,
// 1}. Empty data gives no lines, and a final feed does not start an empty last line.
std::vector<Line> linesOf(const std::string& data)
{
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < data.size()) {
        const std::size_t feed = data.find('\n', begin);
        const std::size_t end = feed == std::string::npos ? data.size() : feed + 1;
        lines.push_back({begin, end - begin});
        begin = end;
    }
    return lines;
}

// Ends a line that is about to move or be copied, so that an unterminated last line does not run
// into the text placed after it.
std::string withFeed(std::string line)
{
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    return line;
}

// Bytes that mean something in at least one of the formats read: separators, quotes,
// escapes, comment and group markers, line ends, and the extremes of a byte.
constexpr unsigned char kInterestingBytes[] = {
    0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', '\r', '\t', ' ', '"', '\\', '/', '#', '-', '>',
    '=', '[', ']', '{', '}', ':', ',', '.', '0', '9', 'e', 'u',
};

} // namespace

std::uint64_t Random::next()
{
    // The state advances by a fixed step and the mixing below works on a copy, so the number
    // returned never feeds back into the sequence.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t Random::below(std::uint64_t bound)
{
    // A zero bound returns without drawing, so it leaves the sequence where it was.
    return bound == 0 ? 0 : next() % bound;
}

Mutator::Mutator(std::uint64_t seed, std::vector<std::string> tokens)
    : m_random(seed)
    , m_tokens(std::move(tokens))
{
}

const std::vector<std::string>& Mutator::hugeNumbers()
{
    // Built on the first call and shared by all mutators. Several entries are neighbours on both
    // sides of a 32-bit or 64-bit limit, such as 2147483647 and 2147483648.
    static const std::vector<std::string> numbers = {
        "0", "-0", "-1", "2147483647", "2147483648", "-2147483649", "4294967295", "4294967296",
        "9223372036854775807", "9223372036854775808", "-9223372036854775809", "18446744073709551615",
        "18446744073709551616", "99999999999999999999999999999999999999", "1e309", "-1e309", "1e-400",
        "4.9e-324", "0.1e1", "1E+2", "00000000000000000001",
    };
    return numbers;
}

const std::vector<std::string>& Mutator::invalidSequences()
{
    // Each entry is built from a plain literal, which ends at its first zero byte; an entry
    // containing one would need an explicit length.
    static const std::vector<std::string> sequences = {
        "\xFF", "\xFE", "\xC0\x80", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC3", "\xE2\x82", "\x80", "\xBF\xBF",
    };
    return sequences;
}

std::size_t Mutator::position(const std::string& data, bool end)
{
    // With `end`, data.size() itself can come out, which is a place to insert but not a byte to
    // read. Without it, empty data still gives 0, so callers that index must handle empty data
    // first.
    return static_cast<std::size_t>(m_random.below(data.size() + (end ? 1 : 0)));
}

// Edits `data` in place. Line edits leave it alone when it has too few lines, and kinds that lack
// their material fall back to another kind by calling this method again.
void Mutator::apply(Kind kind, std::string& data, std::string_view other)
{
    switch (kind) {
    case Kind::flipBit:
        if (data.empty()) {
            data.push_back(static_cast<char>(m_random.below(256)));
            return;
        }
        data[position(data, false)] ^= static_cast<char>(1u << m_random.below(8));
        return;
    case Kind::setByte: {
        // One time in four any byte value, otherwise one from the table. The drawn byte may equal
        // the one it replaces, which leaves the data unchanged.
        const unsigned char byte = m_random.oneIn(4) ? static_cast<unsigned char>(m_random.below(256))
                                                     : kInterestingBytes[m_random.below(std::size(kInterestingBytes))];
        if (data.empty())
            data.push_back(static_cast<char>(byte));
        else
            data[position(data, false)] = static_cast<char>(byte);
        return;
    }
    case Kind::truncate:
        // The new length is below the old one, so at least one byte goes; empty data stays empty.
        data.resize(position(data, false));
        return;
    case Kind::deleteRange: {
        if (data.empty())
            return;
        const std::size_t at = position(data, false);
        // Bounded by what is left after `at`: with 20 bytes and `at` 15, the length is 1 to 5.
        const std::size_t length = 1 + m_random.below(std::min<std::size_t>(16, data.size() - at));
        data.erase(at, length);
        return;
    }
    case Kind::insertBytes: {
        const std::size_t at = position(data, true);
        if (m_random.oneIn(4)) {
            // A long run of one byte: a huge line, key or string.
            const std::size_t count = 1 + m_random.below(4096);
            data.insert(at, count, static_cast<char>(kInterestingBytes[m_random.below(std::size(kInterestingBytes))]));
            return;
        }
        std::string bytes(1 + m_random.below(8), '\0');
        for (char& c : bytes)
            c = static_cast<char>(m_random.below(256));
        data.insert(at, bytes);
        return;
    }
    case Kind::insertToken:
        if (m_tokens.empty()) {
            apply(Kind::insertBytes, data, other);
            return;
        }
        data.insert(position(data, true), m_tokens[m_random.below(m_tokens.size())]);
        return;
    case Kind::duplicateLine: {
        const std::vector<Line> lines = linesOf(data);
        if (lines.empty())
            return;
        const Line& line = lines[m_random.below(lines.size())];
        const std::string copy = withFeed(data.substr(line.begin, line.length));
        // Right after itself, or before another line.
        const Line& target = m_random.oneIn(2) ? line : lines[m_random.below(lines.size())];
        // Inserting at the start of a line keeps the copy from being glued to an unterminated last
        // line: duplicating "b" in "a\nb" before itself gives "a\nb\nb".
        data.insert(target.begin, copy);
        return;
    }
    case Kind::removeLine: {
        const std::vector<Line> lines = linesOf(data);
        if (lines.empty())
            return;
        const Line& line = lines[m_random.below(lines.size())];
        data.erase(line.begin, line.length);
        return;
    }
    case Kind::swapLines: {
        const std::vector<Line> lines = linesOf(data);
        if (lines.size() < 2)
            return;
        std::size_t a = m_random.below(lines.size());
        // Draws from one line fewer and steps over `a`, so the two always differ. With three lines
        // and `a` 1, a draw of 0 stays 0 and a draw of 1 becomes 2.
        std::size_t b = m_random.below(lines.size() - 1);
        if (b >= a)
            ++b;
        if (a > b)
            std::swap(a, b);
        const std::string first = withFeed(data.substr(lines[a].begin, lines[a].length));
        const std::string second = withFeed(data.substr(lines[b].begin, lines[b].length));
        // The later line goes first: the replacement may differ in length, which would shift the
        // offset of `b` if `a` were replaced before it.
        data.replace(lines[b].begin, lines[b].length, first);
        data.replace(lines[a].begin, lines[a].length, second);
        return;
    }
    case Kind::hugeNumber: {
        const std::string& number = hugeNumbers()[m_random.below(hugeNumbers().size())];
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (std::size_t i = 0; i < data.size();) {
            if (!std::isdigit(static_cast<unsigned char>(data[i]))) {
                ++i;
                continue;
            }
            // A minus sign directly before the digits belongs to the number, so "-7" is replaced
            // whole and no stray sign is left. A decimal such as "1.5" counts as two runs.
            std::size_t begin = i;
            if (begin > 0 && data[begin - 1] == '-')
                --begin;
            while (i < data.size() && std::isdigit(static_cast<unsigned char>(data[i])))
                ++i;
            runs.emplace_back(begin, i - begin);
        }
        if (runs.empty()) {
            data.insert(position(data, true), number);
            return;
        }
        const auto& run = runs[m_random.below(runs.size())];
        data.replace(run.first, run.second, number);
        return;
    }
    case Kind::binaryInteger: {
        static constexpr unsigned kWidths[] = {1, 2, 4, 8};
        const unsigned width = kWidths[m_random.below(4)];
        // Width 8 is set apart because shifting a 64-bit value by 64 is undefined. For width 2
        // this gives 0xFFFF, and the halves used below are 0x7FFF and 0x8000.
        const std::uint64_t max = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
        const std::size_t at = position(data, true);
        std::uint64_t value = 0;
        switch (m_random.below(8)) {
        case 0: value = 0; break;
        case 1: value = 1; break;
        case 2: value = max; break;
        case 3: value = max >> 1; break;
        case 4: value = (max >> 1) + 1; break;
        case 5: value = data.size(); break;
        // The number of bytes from `at` to the end, or one less or more, as a length field might
        // claim. At the very end, 0 - 1 wraps round and the mask turns it into `max`.
        case 6: value = data.size() - at + m_random.below(3) - 1; break;
        default: value = m_random.next(); break;
        }
        value &= max;
        // A field that reaches past the end grows the data: 5 bytes with `at` 4 and width 4 become
        // 8. The loop then writes the lowest byte first.
        if (data.size() < at + width)
            data.resize(at + width, '\0');
        for (unsigned k = 0; k < width; ++k)
            data[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
        return;
    }
    case Kind::invalidUtf8: {
        const std::string& sequence = invalidSequences()[m_random.below(invalidSequences().size())];
        // At a character boundary, so that a cut-off sequence is not completed by the
        // continuation bytes of the character it lands in.
        const auto isContinuation = [&data](std::size_t i) {
            return i < data.size() && (static_cast<unsigned char>(data[i]) & 0xC0) == 0x80;
        };
        // The scan moves forward only and may reach the end, where the sequence is appended.
        std::size_t at = position(data, true);
        while (isContinuation(at))
            ++at;
        if (at < data.size() && m_random.oneIn(2)) {
            // In place of a whole character.
            std::size_t end = at + 1;
            while (isContinuation(end))
                ++end;
            data.replace(at, end - at, sequence);
            return;
        }
        data.insert(at, sequence);
        return;
    }
    case Kind::splice: {
        if (other.empty()) {
            apply(Kind::duplicateLine, data, other);
            return;
        }
        const std::size_t keep = position(data, true);
        // Starts inside `other`, so at least its last byte is taken, even when `keep` is 0 or the
        // whole of `data`.
        const std::size_t from = static_cast<std::size_t>(m_random.below(other.size()));
        data.resize(keep);
        data.append(other.substr(from));
        return;
    }
    }
}

std::string Mutator::next(const std::vector<std::string>& seeds, std::size_t maxLength)
{
    // A copy, so the seeds stay intact for later calls. `other` may turn out to be the same seed.
    std::string data = seeds[m_random.below(seeds.size())];
    const std::string& other = seeds[m_random.below(seeds.size())];
    const std::uint64_t count = 1 + m_random.below(4);
    for (std::uint64_t i = 0; i < count; ++i)
        apply(static_cast<Kind>(m_random.below(kKindCount)), data, other);
    // Cut after all the edits, since a single insertBytes can add up to 4096 bytes.
    if (data.size() > maxLength)
        data.resize(maxLength);
    return data;
}

// Handles one trimmed line at a time and gives up at the first malformed one, so a caller never
// gets part of a dictionary.
std::optional<std::vector<std::string>> parseDictionary(std::string_view text)
{
    std::vector<std::string> tokens;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        // Moved on before the checks below, because they leave the iteration with `continue`.
        // After an unterminated last line it passes text.size(), which ends the loop.
        begin = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t quote = line.find('"');
        // The size check makes the closing quote a different character from the opening one; a
        // lone quote would otherwise match itself and make the body length wrap.
        if (quote == std::string_view::npos || line.size() < quote + 2 || line.back() != '"')
            return std::nullopt;
        // A name must touch the quote through "="; its own characters are not checked.
        if (quote > 0 && line[quote - 1] != '=')
            return std::nullopt;
        // For key="# off:" the quote is at 4 and the size is 12, which leaves the 6 bytes between
        // the quotes.
        const std::string_view body = line.substr(quote + 1, line.size() - quote - 2);
        std::string token;
        for (std::size_t i = 0; i < body.size(); ++i) {
            const char c = body[i];
            if (c == '"')
                return std::nullopt;
            if (c != '\\') {
                token.push_back(c);
                continue;
            }
            // A backslash that ends the body has escaped the closing quote, so the string was
            // never closed.
            if (++i >= body.size())
                return std::nullopt;
            if (body[i] == '\\' || body[i] == '"') {
                token.push_back(body[i]);
                continue;
            }
            // `i` stands on the "x" and both digits must lie inside the body, so "\x4" is
            // rejected.
            if (body[i] != 'x' || i + 2 >= body.size() || !std::isxdigit(static_cast<unsigned char>(body[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(body[i + 2])))
                return std::nullopt;
            token.push_back(static_cast<char>(std::stoi(std::string(body.substr(i + 1, 2)), nullptr, 16)));
            // Stops on the second digit; the loop's own increment steps past it.
            i += 2;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace zelk::fuzz
