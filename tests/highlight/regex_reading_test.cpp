// What the tokenizer reads from a regex's source, checked against Oniguruma itself where the two could disagree.

#include <gtest/gtest.h>

#include <bitset>
#include <string>

#include "highlight/regex_reading.h"

using tavelo::highlight::detail::first_bytes;

// Whether Oniguruma matches the pattern at the subject's start (onig_probe.cpp: Oniguruma's header and gtest's
// <regex.h> cannot meet in one file).
bool matches_at_start(const std::string& pattern, const std::string& subject, bool& compiled);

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
