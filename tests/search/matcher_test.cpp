/*
 * Tests count_occurrences and find_bytes against plain std::string_view searching: a table of edge
 * cases for counting leftmost non-overlapping matches, then 3000 random texts over a three-letter
 * alphabet checked against reference_count and find.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "search/search.h"

using namespace tavelo;

namespace {

// The obvious definition, to hold the vectorised matcher against.
std::size_t reference_count(std::string_view hay, std::string_view needle) {
    std::size_t count = 0;
    // Each search resumes past the end of the last match, so matches never overlap: for "aaaa" and
    // "aa" it finds 0 and 2, then fails from 4, giving 2. The needle must be non-empty, because an
    // empty one is found again at the same position and the loop would not end.
    for (std::size_t pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + needle.size()))
        ++count;
    return count;
}

}  // namespace

TEST(Matcher, CountsLeftmostNonOverlappingMatches) {
    struct Case {
        const char* name;
        std::string hay;
        std::string needle;
        std::size_t count;
    };
    const std::string long_run(100, 'a');
    // With 100 'a' and the needle "aaa", matches start at 0, 3, …, 96 and one 'a' is left over,
    // giving 33.
    const Case cases[] = {
        {"run of four, needle of two equal letters", "aaaa", "aa", 2},
        {"run of five", "aaaaa", "aa", 2},
        {"overlapping candidates", "abababa", "aba", 2},
        {"long run across vector blocks", long_run, "aaa", 33},
        {"needle longer than text", "ab", "abc", 0},
        {"whole text", "abc", "abc", 1},
        {"single byte", long_run + "b" + long_run, "b", 1},
        {"match straddling a block edge", std::string(30, '.') + "needle" + std::string(40, '.'), "needle", 1},
        {"match in the last bytes", std::string(200, '.') + "xyz", "xyz", 1},
        {"non-ASCII bytes", "caf\xC3\xA9 caf\xC3\xA9", "\xC3\xA9", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(count_occurrences(c.hay, c.needle), c.count) << c.name;
    EXPECT_EQ(count_occurrences("", "a"), 0u);
}

TEST(Matcher, AgreesWithPlainFindOnRandomText) {
    // A small alphabet makes partial matches, block edges and tails common.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> letter(0, 2);
    for (int round = 0; round < 3000; ++round) {
        // The text runs from 0 to 299 bytes and the needle from 1 to 6, so empty texts and needles
        // longer than the text both occur.
        std::string hay(rng() % 300, ' ');
        for (char& c : hay) c = static_cast<char>('a' + letter(rng));
        std::string needle(1 + rng() % 6, ' ');
        for (char& c : needle) c = static_cast<char>('a' + letter(rng));
        ASSERT_EQ(count_occurrences(hay, needle), reference_count(hay, needle)) << hay << " / " << needle;
        // from stays inside the text, or is 0 for an empty one, and an npos result must agree as
        // well.
        const std::size_t from = hay.empty() ? 0 : rng() % hay.size();
        ASSERT_EQ(find_bytes(hay, needle, from), std::string_view(hay).find(needle, from)) << hay << " / " << needle;
    }
}
