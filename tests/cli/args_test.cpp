// The argument conventions and the small text conversions of the command line.

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli/streams.h"
#include "cli/verbs.h"
#include "profile/profile.h"

namespace tavelo {
namespace {

using Args = std::vector<std::string>;

// Each row's words go through cli_positionals. A value flag takes the next word whatever it looks
// like, so {"--note", "--category", "c"} leaves only "c". Any other "--" word is dropped alone,
// and "--category=Work" counts as one unknown flag.
TEST(CliPositionals, FlagValuesAndFlagsAreNotPositionals) {
    struct Row {
        const char* name;
        Args args;
        Args positionals;
    };
    const Row rows[] = {
        {"plain", {"a", "b"}, {"a", "b"}},
        {"value flag takes next even if it looks like a flag", {"--category", "--json", "x"}, {"x"}},
        {"value flag last", {"x", "--category"}, {"x"}},
        {"unknown double-dash flag", {"--help", "x"}, {"x"}},
        {"flag joined with equals is an unknown flag", {"--category=Work", "x"}, {"x"}},
        {"single dash and empty are positionals", {"-x", "", "-"}, {"-x", "", "-"}},
        {"repeated value flag", {"--note", "a", "--note", "b", "c"}, {"c"}},
        {"value of one flag may be another value flag", {"--note", "--category", "c"}, {"c"}},
    };
    // The row's name is streamed after the check so that a failing row says which one it is.
    for (const Row& row : rows) EXPECT_EQ(cli_positionals(row.args), row.positionals) << row.name;
}

// Verb words match whole and by case. "help", "version" and "--help" are no verbs here, and each
// is refused with the error text "usage".
TEST(CliDispatch, OnlyExactVerbWordsAreKnown) {
    // None of these may touch the vault: the root does not exist.
    const std::filesystem::path nowhere = "/nonexistent/tavelo-vault";
    for (const char* verb : {"LIST", "List", "help", "version", "--help", "", "lists"}) {
        auto outcome = cli_run_command(verb, {}, nowhere, Profile{});
        ASSERT_FALSE(outcome.ok()) << verb;
        EXPECT_EQ(outcome.error(), "usage") << verb;
    }
}

// A flag's value is the word after its first occurrence, even one starting with "--". A flag as
// the last word has no value (nullopt), but a following empty word is a value "". cli_has_flag
// matches only the exact word.
TEST(CliFlags, ValueIsTheArgumentAfterTheFirstOccurrence) {
    EXPECT_EQ(cli_flag_value({"--category", "--json"}, "--category"), "--json");
    EXPECT_EQ(cli_flag_value({"--note", "a", "--note", "b"}, "--note"), "a");
    EXPECT_EQ(cli_flag_value({"x", "--category"}, "--category"), std::nullopt);
    EXPECT_EQ(cli_flag_value({"--category=Work"}, "--category"), std::nullopt);
    EXPECT_EQ(cli_flag_value({"--category", ""}, "--category"), "");
    EXPECT_TRUE(cli_has_flag({"x", "--json"}, "--json"));
    EXPECT_FALSE(cli_has_flag({"--JSON", "--json=1"}, "--json"));
}

// Only plain decimal digits with at most one leading "+" are accepted, with no spaces, minus sign
// or exponent. 4294967295 is the largest uint32 value, so 4294967296 and longer numbers give
// nullopt.
TEST(CliText, FontSizeReadsUnsigned32BitDecimal) {
    const std::pair<const char*, std::optional<std::uint32_t>> rows[] = {
        {"16", 16},       {"+16", 16},        {"0", 0},          {"4294967295", 4294967295u},
        {"4294967296", {}}, {" 16", {}},      {"16 ", {}},       {"", {}},
        {"+", {}},        {"-1", {}},         {"++1", {}},       {"1e3", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(cli::parse_u32_decimal(text), expected) << text;
}

TEST(CliText, SnippetMarksBeforeEntities) {
    // Marks become the bold blue escape "1;34" and are closed by reset "0". Entities are decoded
    // only after that, and only one level deep.
    EXPECT_EQ(cli::snippet_for_terminal("a <mark>Word</mark> b"), "a \x1b[1;34mWord\x1b[0m b");
    // The note's own "<mark>" text arrives escaped and must stay text; "&amp;lt;" stays "&lt;".
    EXPECT_EQ(cli::snippet_for_terminal("&lt;mark&gt; &amp;lt; &amp;"), "<mark> &lt; &");
}

// Control bytes, DEL and the C1 code points are written as lowercase "\x" plus two hex digits;
// U+0085 becomes "\x85". A tab is kept as it is.
TEST(CliText, ControlsAreShownVisiblyButTabsAndOtherTextStay) {
    const std::pair<std::string, std::string> rows[] = {
        {"\x1b]0;pwned\a\x1b[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
        {std::string("nul\0cr\r\nlf", 10), "nul\\x00cr\\x0d\\x0alf"},
        {"del\x7f tab\tstays", "del\\x7f tab\tstays"},
        {"c1 \u0080 \u0085 \u009b", "c1 \\x80 \\x85 \\x9b"},
        // The characters around the C1 block, and text that only looks like an escape, stay.
        {"\u00a0 \u00e9 \u2400 \u241b \\x1b \xc2\xa9", "\u00a0 \u00e9 \u2400 \u241b \\x1b \xc2\xa9"},
    };
    for (const auto& [text, shown] : rows) EXPECT_EQ(cli::visible_controls(text), shown) << shown;
}

TEST(CliText, PaddingCountsScalarValues) {
    // Width is counted in code points: "été" is three of them (five bytes), so two spaces pad it
    // to 5. Longer text is never cut.
    EXPECT_EQ(cli::pad_right("\u00e9t\u00e9", 5), "\u00e9t\u00e9  ");
    EXPECT_EQ(cli::pad_left("7", 4), "   7");
    EXPECT_EQ(cli::pad_left("12345", 4), "12345");
    EXPECT_EQ(cli::pad_right("abcdef", 3), "abcdef");
}

TEST(CliText, UsageTextHasNineteenLinesAndNoFinalLineFeed) {
    std::string_view text = usage_text();
    // Eighteen line feeds and no final one make nineteen lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
    EXPECT_FALSE(text.ends_with('\n'));
    EXPECT_TRUE(text.starts_with("Tavelo \xE2\x80\x94 vault-based"));
}

}  // namespace
}  // namespace tavelo
