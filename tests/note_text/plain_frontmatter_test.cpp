// The line reader of plain blocks against libyaml's reading: wherever it answers, it answers the same.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "markdown/note_text.h"
#include "markdown/plain_frontmatter.h"

using namespace tavelo;

namespace {

// What the line reader gave is what libyaml's reading gives; false when the line reader declined.
bool agrees_with_libyaml(const std::string& yaml) {
    const std::optional<Frontmatter> plain = detail::read_plain_frontmatter(yaml);
    if (!plain) return false;
    const Result<Frontmatter> full = detail::read_frontmatter_with_libyaml(yaml);
    EXPECT_TRUE(full.ok()) << "libyaml refuses a block the line reader read:\n" << yaml;
    if (full) {
        EXPECT_EQ(*plain, *full) << yaml;
    }
    return true;
}

TEST(PlainFrontmatter, ReadsTheUsualBlocksAsLibyamlDoes) {
    const std::vector<std::string> blocks = {
        "",
        "\n\n",
        "title: Plan\n",
        "title: Plan for Q3, draft 2\ntags:\n- work\n- q3\ncreated: 2024-01-12\nupdated: 2024-02-01\n",
        "title: Überblick café 日本語 🙂\n",
        "title:   spaced   inside  \n",
        "title:\n",
        "title: ~\nupdated: null\ncreated: NULL\n",
        "title: 12:30\nlink: http://example.com/a#b\n",
        "title: C# and F#\n",
        "title: it's \"quoted\" inside\n",
        "title: a, b [c] {d}\n",
        "title: 007\ncount: 0x1f\nratio: 1.5e3\nflag: true\nnothing:\nwhen: 2024-01-12\n",
        "tags:\n  - a\n  - b\n\n  - c\n",
        "tags:\n",
        "aliases:\n- one\n- 2\n- ~\n",
        "title: a\\b\n",
        "Title: upper key\nsnake_case: 1\nkebab-key: 2\n",
    };
    for (const std::string& block : blocks) EXPECT_TRUE(agrees_with_libyaml(block)) << block;
    // What the note writer writes for such a note is read without libyaml too.
    Frontmatter fm;
    fm.title = "Weekly review";
    fm.tags = {"work", "review"};
    fm.created = "2024-03-01";
    fm.updated = "2024-03-02";
    const std::string note = compose_note(fm, "body");
    const std::string yaml = note.substr(4, note.find("---\n", 4) - 4);
    EXPECT_TRUE(agrees_with_libyaml(yaml)) << yaml;
}

TEST(PlainFrontmatter, LeavesEveryOtherShapeToLibyaml) {
    // Each is valid YAML read differently from its bytes, or refused, or outside the line rules.
    const std::vector<std::string> blocks = {
        "title: 'quoted'\n",     "title: \"a\\u00e9\"\n", "title: >\n  folded\n", "title: |\n  literal\n",
        "title: a\n  continued\n", "title: a # comment\n", "# comment\ntitle: a\n", "title: a:\n",
        "title: a: b\n",          "title:\ta\n",            "title: a\r\n",          "tags: [a, b]\n",
        "tags: a\n",              "tags:\n- a\n  - b\n",    "tags:\n- [a]\n",        "tags:\n-\n",
        "tags:\n- a: b\n",        "title: &x a\n",          "title: !t a\n",         "title: *x\n",
        "title: a\ntitle: b\n",   "x: 1\nx: 2\n",           "? a\n: b\n",            "title : a\n",
        "title:a\n",              "- a\n",                  "a b: c\n",              "{}\n",
        "title: a\u2028b\n",      "title: a\u0085b\n",      "title: \ufeffa\n",      "%YAML 1.2\n",
        "...\n",                  "title: a\n...\n",        "nested:\n  key: 1\n",   " title: a\n",
        "title: x\n- a\n",        std::string("title: a\0b\n", 11),
    };
    for (const std::string& block : blocks)
        EXPECT_FALSE(detail::read_plain_frontmatter(block).has_value()) << block;
}

// Blocks built from the pieces where YAML's reading departs from a line's bytes, so that a rule of the
// line reader that is too wide shows as a difference from libyaml.
TEST(PlainFrontmatter, AgreesWithLibyamlOnGeneratedBlocks) {
    std::mt19937 rng(7);
    const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    const std::vector<std::string> keys = {"title", "tags", "created", "updated", "extra", "a-b", "1", "true",
                                           "null", "x_y", "Title", "-k", "k k", ""};
    const std::vector<std::string> separators = {": ", ": ", ": ", ":", ":  ", " : ", ":\t", ": \n"};
    const std::vector<std::string> plain_atoms = {"a",    "Plan", "12",  "0x1F", "1e3", ".inf", "~",   "null",
                                                  "true", "é",    "日本", "x y",  "a:b", "C#",   "007", "-1"};
    const std::vector<std::string> tricky_atoms = {
        "\u00a0", "\u2028", "\u0085", " ", "  ", ":", ": ", "#", " #", "-", "- ", ",", "[", "]", "{", "}", "'",
        "\"",     "!",      "&",      "*", "|",  ">", "%",  "@", "`",  "?", "\\", ".", "\t", "\r", "...", "---",
    };
    const std::vector<std::string> indents = {"", "", " ", "  ", "    "};
    int answered = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string yaml;
        const int lines = 1 + static_cast<int>(rng() % 5);
        for (int l = 0; l < lines; ++l) {
            std::string value;
            // Mostly plain, so that one piece that is not sits among pieces that are.
            for (int a = static_cast<int>(rng() % 4); a > 0; --a) value += pick(rng() % 4 ? plain_atoms : tricky_atoms);
            if (rng() % 3 == 0) {
                yaml += pick(indents) + "-" + (rng() % 5 ? " " : "") + value + "\n";
            } else {
                yaml += pick(keys) + pick(separators) + value + "\n";
            }
            if (rng() % 6 == 0) yaml += "\n";
        }
        if (agrees_with_libyaml(yaml)) ++answered;
    }
    // The pieces are chosen so that the line reader answers for a fair share of the blocks.
    EXPECT_GT(answered, 1000);
}

}  // namespace
