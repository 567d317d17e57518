// What the tokenizer reads from a regex's source, checked against Oniguruma itself where the two could disagree.

#include <gtest/gtest.h>

#include <bitset>
#include <string>

#include "highlight/regex_reading.h"

using tavelo::highlight::detail::first_bytes;
using tavelo::highlight::detail::needed_bytes;

// Whether Oniguruma matches the pattern at the subject's start (onig_probe.cpp: Oniguruma's header and gtest's
// <regex.h> cannot meet in one file).
bool matches_at_start(const std::string& pattern, const std::string& subject, bool& compiled);
// Where Oniguruma's search from `from` finds a match: -1 for none, -2 when the pattern does not compile.
int search_from(const std::string& pattern, const std::string& subject, std::size_t from);

TEST(RegexReading, EveryIntervalFormAllowsNoRepetitionExactlyWhenOnigurumaDoes) {
    // "a{...}b": the first bytes hold "b" exactly when Oniguruma lets the interval repeat "a" no time; a brace that
    // is no interval is a literal, so only "a" starts a match then. n > m included: Oniguruma reads {4,0} as a
    // possessive {0,4}.
    const char* numbers[] = {"", "0", "00", "1", "2", "4", "01", "10"};
    int intervals = 0;
    for (const char* n : numbers) {
        std::vector<std::string> specs{std::string(n), std::string(n) + ","};
        for (const char* m : numbers) specs.push_back(std::string(n) + "," + m);
        for (const std::string& spec : specs) {
            for (const std::string& atom : {std::string("a"), std::string("(?:a|c)"), std::string("a+")}) {
                const std::string pattern = atom + "{" + spec + "}b";
                bool compiled = false;
                const bool none_allowed = matches_at_start(pattern, "b\n", compiled);
                if (!compiled) continue;
                bool ignored = false;
                if (!matches_at_start(pattern, "a{" + spec + "}b\n", ignored)) ++intervals;
                std::bitset<256> set;
                ASSERT_TRUE(first_bytes(pattern, set)) << pattern;
                EXPECT_EQ(set['b'], none_allowed) << pattern;
                EXPECT_TRUE(set['a']) << pattern;
            }
        }
    }
    EXPECT_GT(intervals, 100) << "the table should hold intervals, not only literal braces";
    // An interval over an atom that may already be empty, as the shipped C++ grammar writes it.
    std::bitset<256> set;
    ASSERT_TRUE(first_bytes("\\s+{1,0}/\\*", set));
    EXPECT_TRUE(set['/'] && set[' ']);
}

TEST(RegexReading, BytesEveryMatchNeedsFromWhereItsSearchStarts) {
    // The set read ("-": none known; "+": bytes above 0x7F too), and Oniguruma's searches agreeing: a subject
    // without any of the bytes after the search start has no match there.
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"abc", "a"},
        {"\\w+\\(", "("},                 // the item with the fewest bytes
        {"a?b*c", "c"},
        {"x{0,3}y|x{3,0}z", "yz"},          // no repetition needed, n > m included
        {"x{2}y", "x"},
        {"(?=[^;]*;)x", ";"},               // what a look-ahead reads lies after the search start too
        {"(?<=;)x", "x"},                   // a look-behind's does not
        {"(?!;)x", "x"},
        {"a|b\\(", "ab"},
        {"a|", "-"},
        {"(a)\\1x", "a"},                  // back references and calls may match anything, the empty text too
        {"(?<n>q)\\g<n>", "q"},
        {"\\k<n>", "-"},
        {"(?i)k", "Kk+"},                   // folding: the Kelvin sign is a k
        {"\\bfoo\\b", "f"},
        {"\\Kx", "-"},
    };
    const std::string subjects[] = {"abc\n", "x(y\n", ";x\n", "qq\n", "K\n", "\xe2\x84\xaa\n", "xyz\n", "aa1x\n",
                                    "foo\n", "xxy\n", "b(\n", "x;\n"};
    for (const auto& c : cases) {
        std::bitset<256> need;
        std::string got = "-";
        if (needed_bytes(c.source, need)) {
            got.clear();
            for (int b = 0; b < 0x80; ++b)
                if (need[static_cast<std::size_t>(b)]) got += static_cast<char>(b);
            for (int b = 0x80; b < 0x100; ++b)
                if (need[static_cast<std::size_t>(b)]) {
                    got += '+';
                    break;
                }
            for (const std::string& subject : subjects)
                for (std::size_t from = 0; from < subject.size(); ++from) {
                    if (search_from(c.source, subject, from) < 0) continue;
                    bool found = false;
                    for (std::size_t i = from; i < subject.size(); ++i)
                        found = found || need[static_cast<unsigned char>(subject[i])];
                    EXPECT_TRUE(found) << c.source << " on " << subject << " from " << from;
                }
        }
        EXPECT_EQ(got, c.expected) << c.source;
    }
}
