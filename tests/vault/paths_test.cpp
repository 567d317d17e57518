/*
 * Tests the vault's path helpers. resolve_note_path joins a relative note path under a root or
 * refuses it. The name helpers sanitise and trim names. resolve_note_query finds a note by exact
 * path, then by name. read_note_raw returns a note's bytes or an error text. The first two tests
 * need no disk; the query and read tests write files into VaultTest's temporary vault before each
 * lookup. Errors are compared as whole strings, so any change in a message's wording breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include "vault/listing.h"
#include "vault/paths.h"
#include "vault_fixture.h"

using namespace tavelo;
using namespace tavelo::vault_test;

TEST(VaultResolveNotePath, AcceptsRelativePathsAndReadsBackslashAsSlash) {
    const fs::path root = "/v";
    struct Case {
        const char* rel;
        const char* joined;
    };
    // Backslash becomes slash, while doubled slashes, dots inside names, a three-dot component and
    // an upper-case suffix all pass through unchanged; for example "Work\\meeting.md" joins as
    // root / "Work/meeting.md".
    const Case cases[] = {
        {"Work\\meeting.md", "Work/meeting.md"},
        {"a//b.md", "a//b.md"},
        {"a..b/.../x", "a..b/.../x"},
        {"Note.MD", "Note.MD"},
    };
    for (const auto& c : cases) {
        auto r = resolve_note_path(root, c.rel);
        ASSERT_TRUE(r) << c.rel;
        EXPECT_EQ(*r, root / c.joined) << c.rel;
    }
}

TEST(VaultResolveNotePath, RefusesEscapesQuotingThePathAsPassed) {
    using namespace std::string_literals;
    // The refused set covers empty text, absolute paths with either slash, a UNC-style path,
    // drive-letter forms with and without a separator, "." and ".." components in either slash
    // style, and embedded NULs; the s suffix keeps each "\0" inside the std::string instead of
    // ending the literal there.
    const std::string refused[] = {"",        "/x.md",     "\\x.md", "\\\\server\\share\\x.md", "a/../b.md", "./a.md",
                                   "a/./b.md", "..",       "C:/x.md", "C:\\x.md", "C:x.md", "a\\..\\b.md", "z:",
                                   "..\0"s,   "a.md\0x"s, "x/..\0/y.md"s};
    for (const auto& rel : refused) {
        auto r = resolve_note_path("/v", rel);
        ASSERT_FALSE(r) << rel;
        // The message quotes rel exactly as passed, so a backslash or NUL in the input appears
        // unchanged in the error.
        EXPECT_EQ(r.error(), "invalid note path: " + rel);
    }
}

TEST(VaultNoteNames, SanitiseAndTrim) {
    struct Case {
        std::string (*fn)(std::string_view);
        const char* in;
        const char* out;
    };
    // The cases show sanitize_note_name trims white space at the ends, replaces each listed
    // character with '-', then strips lower-case ".md" suffixes repeatedly; "a .md" keeps its
    // space because trimming happens before the suffix goes. trim_slashes drops only forward
    // slashes at the ends.
    const Case cases[] = {
        {sanitize_note_name, "  Meeting notes.md  ", "Meeting notes"},
        {sanitize_note_name, "a/b:c?", "a-b-c-"},
        {sanitize_note_name, "\\*\"<>|", "------"},
        {sanitize_note_name, "x.md.md", "x"},
        {sanitize_note_name, "x.MD", "x.MD"},
        {sanitize_note_name, "  .md  ", ""},
        {sanitize_note_name, "a .md", "a "},            // no second trim after ".md" goes
        {sanitize_note_name, "\u3000tab\t.x\u00a0", "tab\t.x"},  // Unicode white space at the ends only
        {trim_md_suffix, "a.md.md", "a"},
        {trim_md_suffix, "a.MD", "a.MD"},
        {trim_md_suffix, ".md", ""},
        {trim_slashes, "//Work/2024//", "Work/2024"},
        {trim_slashes, "\\Work\\", "\\Work\\"},
        {trim_slashes, "///", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

class VaultNoteQuery : public VaultTest {};

// notes.md at the root and Work/notes.md mean the query "notes" matches both an exact path and a
// name; the table shows the exact path wins. Name matching ignores ASCII case, so "MEETING" finds
// Work/meeting.md.
TEST_F(VaultNoteQuery, ExactPathThenNameIgnoringAsciiCase) {
    write("Work/meeting.md", "w");
    write("Personal/diary.md", "d");
    write("notes.md", "n");
    write("Work/notes.md", "wn");
    struct Case {
        const char* query;
        const char* path;
    };
    const Case cases[] = {
        {"Work/meeting", "Work/meeting.md"}, {"Work/meeting.md", "Work/meeting.md"},
        {"Work\\meeting", "Work/meeting.md"}, {"MEETING", "Work/meeting.md"},
        {"meeting.md", "Work/meeting.md"},   {"notes", "notes.md"},  // exact path beats the two names
        {"DIARY.md", "Personal/diary.md"},
    };
    for (const auto& c : cases) {
        auto r = resolve_note_query(root(), c.query);
        ASSERT_TRUE(r) << c.query << ": " << r.error();
        EXPECT_EQ(*r, c.path) << c.query;
    }
}

TEST_F(VaultNoteQuery, AmbiguousAndMissingNamesAreReportedAsPassed) {
    write("Work/meeting.md", "w");
    write("Personal/meeting.md", "p");
    write("archive/Meeting.md", "a");

    // The paths in the error appear in the order shown, which matches plain byte order: 'P' and
    // 'W' sort before the lower-case 'a' of archive.
    auto ambiguous = resolve_note_query(root(), "Meeting");
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error(), "'Meeting' is ambiguous: Personal/meeting.md, Work/meeting.md, archive/Meeting.md");

    // A leading space in a query is not trimmed, so " meeting" matches nothing, and the error
    // quotes each query unchanged.
    for (const char* query : {"Work/missing", "Work\\missing", " meeting"}) {
        auto missing = resolve_note_query(root(), query);
        ASSERT_FALSE(missing) << query;
        EXPECT_EQ(missing.error(), std::string("no note matches '") + query + "'");
    }
}

TEST_F(VaultNoteQuery, ReadNoteRawKeepsTheTextAndReportsUnreadableFiles) {
    // The mixed LF and CRLF endings must come back as written, so read_note_raw does no
    // line-ending conversion.
    write("Work/a.md", "---\ntitle: A\n---\r\nline\r\n");
    write("bad.md", "ok \xFF\xFE");
    auto raw = read_note_raw(root(), "Work\\a.md");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, "---\ntitle: A\n---\r\nline\r\n");

    auto bad = read_note_raw(root(), "bad.md");
    ASSERT_FALSE(bad);
    // Only the prefix is checked, because the rest is the system's text; the missing-file case
    // below shows that wording in full.
    EXPECT_TRUE(bad.error().starts_with("cannot read bad.md: ")) << bad.error();

    auto missing = read_note_raw(root(), "Work\\nope.md");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read Work\\nope.md: No such file or directory");

    auto escape = read_note_raw(root(), "../x.md");
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error(), "invalid note path: ../x.md");
    // None of the failed reads may add a log record; new_log compares against the history taken
    // when the fixture was built.
    EXPECT_TRUE(new_log().empty());
}
