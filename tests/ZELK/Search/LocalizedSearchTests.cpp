/*
 * Checks that a search finds its query as one unbroken piece of a text, ignoring case and accents
 * in Latin and Cyrillic, with the same answer for the text and for its prepared key.
 */
#include "ZELK/Search/LocalizedSearch.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

struct SearchCase {
    const char* query;
    const char* text;
    bool found;
};

class LocalizedSearchCases : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LocalizedSearchCases, FindsTheQueryIgnoringCaseAndAccents)
{
    const SearchCase& c = GetParam();
    // The literals hold Cyrillic and accented letters as UTF-8, which a Latin-1 conversion would
    // garble.
    const QString query = QString::fromUtf8(c.query);
    const QString text = QString::fromUtf8(c.text);
    const LocalizedSearch search(query);
    EXPECT_EQ(search.matches(text), c.found) << c.query << " in " << c.text;
    // A kept folded form gives the same answer as the text itself.
    EXPECT_EQ(search.matches(LocalizedSearch::key(text)), c.found);
}

// Matching goes by characters, not words: "number 19" is found in "Number 1999", but "fox dog" is
// not found in "fox and dog".
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalizedSearchCases,
    ::testing::Values(SearchCase{"CAFE", "a café au lait", true}, SearchCase{"café", "CAFE", true},
                      SearchCase{"naive", "so naïve", true}, SearchCase{"ПРИВЕТ", "ну привет, мир", true},
                      SearchCase{"привет", "ПРИВЕТСТВИЕ", true}, SearchCase{"елка", "Ёлка в лесу", true},
                      SearchCase{"cafe", "coffee", false}, SearchCase{"abc", "ab", false},
                      SearchCase{"fox dog", "fox and dog", false}, SearchCase{"number 19", "Number 1999", true},
                      SearchCase{"пока", "привет", false}, SearchCase{"x", "", false},
                      // A query with no weight (an accent alone) narrows nothing.
                      SearchCase{"\u0301", "anything", true}));

} // namespace
} // namespace zelk
