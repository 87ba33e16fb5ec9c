#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelk {

// Whether a text contains a search text, ignoring case and accents by the rules of the user's
// locale (ICU's default locale; a C or POSIX locale counts as en-US). Both texts are folded to
// the primary weights of that locale's collation, and the query's weights are looked for in
// the text's: "CAFE" is found in "café", "ПРИВЕТ" in "привет". A text's folded form can be kept
// and matched against many queries. Any thread.
class LocalizedSearch {
public:
    // The primary weights of a text in order; accents and other marks that differ only at
    // lower strengths leave no weight.
    using Key = std::vector<std::uint16_t>;

    static Key key(const QString& text);

    // The query is used as given (callers trim it). A query that folds to no weight at all
    // (empty, or only marks) matches every text.
    explicit LocalizedSearch(const QString& query);
    LocalizedSearch(const LocalizedSearch&) = delete;
    LocalizedSearch& operator=(const LocalizedSearch&) = delete;

    bool matches(const Key& text) const;
    bool matches(const QString& text) const { return matches(key(text)); }

private:
    Key m_query;
    std::optional<std::boyer_moore_horspool_searcher<Key::const_iterator>> m_searcher;
};

} // namespace zelk
