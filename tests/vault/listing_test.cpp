/*
 * Covers how a vault is read. list_vault_notes and list_notes_with_bodies walk the folders and
 * keep .md notes outside dot and underscore folders. They take metadata from the front-matter
 * block or from the file itself, and sort by category, then name. scan_vault does the same walk
 * with flags for each note and can refuse links that leave the vault's real folder. Notes that
 * cannot be read, or whose names no path reaches, are left out with a warning the tests read
 * through new_log_messages.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include "common/json_write.h"
#include "platform/platform.h"
#include "vault/listing.h"
#include "vault/paths.h"
#include "vault_fixture.h"

using namespace tavelo;
using namespace tavelo::vault_test;

namespace {

std::vector<std::string> paths_of(const std::vector<NoteMeta>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.path);
    return out;
}

// Sets only category, name and body, which is all the sort compares and reports.
NoteWithBody item(std::string category, std::string name, std::string body = "") {
    NoteWithBody n;
    n.meta.category = std::move(category);
    n.meta.name = std::move(name);
    n.body = std::move(body);
    return n;
}

}  // namespace

TEST(VaultNoteMetaJson, CompactAndPrettyFormsKeepDeclarationOrder) {
    NoteMeta meta{"Work/Plan.md", "Plan", "Work", "Ünïcode \"q\"", {"dev", "B"}, "2024-05-01"};
    // Non-ASCII text passes through unescaped; only the quotes are escaped.
    EXPECT_EQ(serialize_note_meta(meta),
              R"({"path":"Work/Plan.md","name":"Plan","category":"Work","title":"Ünïcode \"q\"",)"
              R"("tags":["dev","B"],"updated":"2024-05-01"})");
    EXPECT_EQ(serialize_note_meta_pretty(meta),
              "{\n  \"path\": \"Work/Plan.md\",\n  \"name\": \"Plan\",\n  \"category\": \"Work\",\n"
              "  \"title\": \"Ünïcode \\\"q\\\"\",\n  \"tags\": [\n    \"dev\",\n    \"B\"\n  ],\n"
              "  \"updated\": \"2024-05-01\"\n}");
    meta.tags.clear();
    // An empty tag list stays [] in both forms rather than being dropped or spread over lines.
    EXPECT_NE(serialize_note_meta(meta).find(R"("tags":[],)"), std::string::npos);
    EXPECT_NE(serialize_note_meta_pretty(meta).find("\"tags\": [],\n"), std::string::npos);
}

TEST(VaultRelativePath, RemovesTheRootPartByPart) {
    struct Case {
        const char* root;
        const char* path;
        const char* rel;
    };
    // Matching is by whole path parts, so /v is no prefix of /vault; a path that does not match
    // comes back with only its backslashes made slashes. Empty and . parts are dropped.
    const Case cases[] = {
        {"/v", "/v/Work/2024/Plan.md", "Work/2024/Plan.md"},
        {"/v/", "/v/a.md", "a.md"},
        {"/v", "/v//Work/./a.md", "Work/a.md"},
        {"/v", "/vault/a.md", "/vault/a.md"},  // "v" is not a part of "vault"
        {"/v", "/other/a\\b.md", "/other/a/b.md"},
        {"/v", "/v/back\\slash.md", "back/slash.md"},
        {"rel/v", "rel/v/x/y.md", "x/y.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_path(c.root, c.path), c.rel) << c.path;
}

// Ordering is by raw bytes, so upper case sorts before lower and ASCII before multi-byte UTF-8.
// Equal keys keep their input order, as the two dup entries show.
TEST(VaultSortNotes, ByteWiseByCategoryThenNameAndStable) {
    std::vector<NoteWithBody> items = {
        item("archive", "x"), item("Work", "a"),          item("Uncategorized", "dup", "first"),
        item("Work", "B"),    item("Work", "a-1"),        item("Archive", "z"),
        item("Uncategorized", "dup", "second"), item("\xC3\xA9t\xC3\xA9", "e"), item("Work", "\xC3\xA0"),
    };
    sort_notes_by_category_name(items);
    std::vector<std::string> got;
    for (const auto& n : items) got.push_back(n.meta.category + "|" + n.meta.name + "|" + n.body);
    // "Work|B" precedes "Work|a" because 'B' is a smaller byte than 'a', and "a" precedes "a-1" as
    // its prefix.
    EXPECT_EQ(got, (std::vector<std::string>{"Archive|z|", "Uncategorized|dup|first", "Uncategorized|dup|second",
                                             "Work|B|", "Work|a|", "Work|a-1|", "Work|\xC3\xA0|", "archive|x|",
                                             "\xC3\xA9t\xC3\xA9|e|"}));
}

class VaultListing : public VaultTest {};

// A root holding only an attachment folder and an underscore folder, or one that does not exist,
// gives an empty list, not an error.
TEST_F(VaultListing, EmptyVaultsListNothing) {
    EXPECT_TRUE(list_vault_notes(root()).empty());
    fs::create_directories(root() / "_attachements");
    write("_plugins/WordCount/readme.md", "x");
    EXPECT_TRUE(list_vault_notes(root()).empty());
    EXPECT_TRUE(list_vault_notes(root() / "does-not-exist").empty());
}

// Only names ending in lower-case .md count, and a bare .md does not. Folders starting with a dot
// or underscore are skipped at any depth. Files with those prefixes in the root are kept.
TEST_F(VaultListing, OnlyLowerCaseMdFilesOutsideDotAndUnderscoreFolders) {
    for (const char* rel : {"Note.MD", "note.markdown", "notes.md.bak", ".md", "_archive/deep/er/x.md", ".git/y.md",
                            "Work/.cache/z.md", "Work/_drafts/d.md", "_draft.md", ".hidden.md", "Work/B.md",
                            "Work/a.md", "Work/a-1.md", "archive/z.md", "Work/2024/Plan.md", "Uncategorized/u.md",
                            "a.b.md", "folder.md/inner.md"})
        write(rel, "text");
    // Root notes go under Uncategorized, which sorts before Work. A folder named folder.md is just
    // a folder.
    EXPECT_EQ(paths_of(list_vault_notes(root())),
              (std::vector<std::string>{".hidden.md", "_draft.md", "a.b.md", "Uncategorized/u.md", "Work/B.md",
                                        "Work/a.md", "Work/a-1.md", "Work/2024/Plan.md", "archive/z.md",
                                        "folder.md/inner.md"}));
    auto notes = list_vault_notes(root());
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& n : notes) out.push_back(n.name + "|" + n.category);
        return out;
    }();
    // Root notes and Uncategorized/u.md share one category. A name keeps every dot except the
    // final .md.
    EXPECT_EQ(names[0], ".hidden|Uncategorized");
    EXPECT_EQ(names[2], "a.b|Uncategorized");
    EXPECT_EQ(names[3], "u|Uncategorized");
    // A nested folder's category is its whole relative path.
    EXPECT_EQ(names[7], "Plan|Work/2024");
}

// The skip rule looks only at folders below the root. A root whose own path has _ and . parts is
// still scanned, while _x inside it is not.
TEST_F(VaultListing, AVaultFolderNamedWithUnderscoreIsScannedLikeAnyOther) {
    fs::path hidden_root = outside() / "_vault" / ".inner";
    test_support::write_file(hidden_root / "a.md", "a");
    test_support::write_file(hidden_root / "_x" / "b.md", "b");
    EXPECT_EQ(paths_of(list_vault_notes(hidden_root)), std::vector<std::string>{"a.md"});
}

// Metadata comes from the block when it parses. Otherwise the title falls back to the name and
// updated to the file's modification date.
TEST_F(VaultListing, MetadataFromFrontMatterOrFromTheFile) {
    write("Work/2024/Plan.md", "---\ntitle: Q1 plan\ntags:\n  - dev\n  - Ops\nupdated: 2024-03-01\n---\nThe body\n");
    write("bare.md", "No front matter\r\n");
    write("empty-title.md", "---\ntitle: \"\"\nupdated: ''\n---\nx");
    write("scalar-tags.md", "---\ntitle: T\ntags: word\n---\nbody");
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1592222400));  // mid-June 2020
    fs::last_write_time(root() / "bare.md", std::chrono::file_clock::from_sys(when));
    fs::last_write_time(root() / "scalar-tags.md", std::chrono::file_clock::from_sys(when));
    // Formatted in local time, so the expected date holds in whatever time zone the test runs.
    const std::string file_date = platform::format_local_time("%Y-%m-%d", when);

    auto notes = list_notes_with_bodies(root());
    ASSERT_EQ(notes.size(), 4u);
    // Sorted: the three Uncategorized notes come first, so the Work/2024 note is last.
    EXPECT_EQ(notes[3].meta, (NoteMeta{"Work/2024/Plan.md", "Plan", "Work/2024", "Q1 plan", {"dev", "Ops"}, "2024-03-01"}));
    EXPECT_EQ(notes[3].body, "The body\n");
    EXPECT_EQ(notes[0].meta, (NoteMeta{"bare.md", "bare", "Uncategorized", "bare", {}, file_date}));
    EXPECT_EQ(notes[0].body, "No front matter\r\n");
    // Empty quoted values stay empty and are not replaced by the fallbacks.
    EXPECT_EQ(notes[1].meta, (NoteMeta{"empty-title.md", "empty-title", "Uncategorized", "", {}, ""}));
    // A block that cannot be read counts as none at all.
    EXPECT_EQ(notes[2].meta, (NoteMeta{"scalar-tags.md", "scalar-tags", "Uncategorized", "scalar-tags", {}, file_date}));

    // read_note_meta accepts a backslash path and returns the same meta as the listing.
    auto one = read_note_meta(root(), "Work\\2024\\Plan.md");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->meta, notes[3].meta);
    auto missing = read_note_meta(root(), "Work\\missing.md");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read Work\\missing.md: No such file or directory");
    EXPECT_EQ(read_note_meta(root(), "/abs.md").error(), "invalid note path: /abs.md");
    // Errors go to the caller, not to the log.
    EXPECT_TRUE(new_log().empty());
}

// A note whose bytes are not UTF-8 is left out of the list, and a warning with its absolute path
// is logged.
TEST_F(VaultListing, InvalidUtf8NoteIsLeftOutWithAWarning) {
    write("good.md", "fine");
    write("Work/bad.md", "bad \xC3\x28 bytes");
    EXPECT_EQ(paths_of(list_vault_notes(root())), std::vector<std::string>{"good.md"});
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>{"warn vault: unreadable note: " + (root() / "Work/bad.md").string()});
}

// "a\b.md" would be listed as a/b.md, a path that names another file, and "caf\xFF.md" as "caf\uFFFD.md",
// which names no file or the note of that name; so they are left out like notes that cannot be read, and
// so are the notes of a folder whose name is such.
TEST_F(VaultListing, NamesNoPathCanReachAreLeftOutWithAWarning) {
    write("a\\b.md", "file name");
    write("x\\y/c.md", "folder name");
    write("a/b.md", "the real a/b");
    write("caf\xFF.md", "not UTF-8");
    write("bad\xC3\x28/d.md", "folder not UTF-8");
    write("caf\xEF\xBF\xBD.md", "a real U+FFFD");
    // Only the file with a real U+FFFD and the true a/b.md are listed. The four others draw one
    // warning each.
    EXPECT_EQ(paths_of(list_vault_notes(root())), (std::vector<std::string>{"caf\xEF\xBF\xBD.md", "a/b.md"}));
    auto log = new_log_messages();
    // Sorted on both sides, since warnings follow the directory's order.
    std::sort(log.begin(), log.end());
    // path_to_text builds the expected text, since several of these paths are not UTF-8.
    std::vector<std::string> warned;
    for (const char* rel : {"a\\b.md", "x\\y/c.md", "caf\xFF.md", "bad\xC3\x28/d.md"})
        warned.push_back("warn vault: unreadable note: " + platform::path_to_text(root() / rel));
    std::sort(warned.begin(), warned.end());
    EXPECT_EQ(log, warned);
}

// Both notes are named "same" under Uncategorized, so their sort keys tie.
TEST_F(VaultListing, RootNotesAndAnUncategorizedFolderShareOneCategory) {
    write("same.md", "root");
    write("Uncategorized/same.md", "folder");
    auto notes = list_notes_with_bodies(root());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].meta.category, "Uncategorized");
    EXPECT_EQ(notes[1].meta.category, "Uncategorized");
    // Equal keys keep the walk's order, whatever order the file system gave.
    std::vector<NoteWithBody> walked;
    // walk_notes gives the raw walk order, which the sorted listing must keep for tied keys.
    walk_notes(root(), root(), walked);
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(notes[0].body, walked[0].body);
    EXPECT_EQ(notes[1].body, walked[1].body);
}

// Folder links are followed under their own names, so Linked/x.md appears beside Other/x.md. Links
// back to the root or a parent are not entered. A file link is a note, and a dangling link draws a
// warning.
TEST_F(VaultListing, FolderLinksAreFollowedButNeverBackToAnAncestor) {
    write("Other/x.md", "x");
    write("Work/w.md", "w");
    fs::create_directory_symlink(root() / "Other", root() / "Linked");
    fs::create_directory_symlink(root(), root() / "Work" / "loop");
    // Relative to Other, .. is the root, an ancestor of the link.
    fs::create_directory_symlink("..", root() / "Other" / "up");
    fs::create_symlink(root() / "Other" / "x.md", root() / "file-link.md");
    fs::create_symlink(root() / "nowhere.md", root() / "dangling.md");

    EXPECT_EQ(paths_of(list_vault_notes(root())),
              (std::vector<std::string>{"Linked/x.md", "Other/x.md", "file-link.md", "Work/w.md"}));
    EXPECT_EQ(new_log_messages(),
              std::vector<std::string>{"warn vault: unreadable note: " + (root() / "dangling.md").string()});
}

TEST_F(VaultListing, LargeFolderKeepsTheFileSystemOrderAndWarnsInIt) {
    // Enough notes for the reading to be shared among threads; the outcome must still be the walk's order.
    for (int i = 0; i < 600; ++i)
        write("Big/n" + std::to_string(i) + ".md", i % 7 == 3 ? std::string("bad \xFF") : "note " + std::to_string(i));
    // Every file whose index gives i % 7 == 3 holds invalid bytes, such as n3, n10 and n17.
    std::vector<std::string> good, bad;
    // The expected order is the directory iterator's, taken before the walk: good bodies in that
    // order, and one warning for each bad file.
    for (const auto& entry : fs::directory_iterator(root() / "Big")) {
        std::string text = test_support::read_file(entry.path());
        if (text.starts_with("bad")) bad.push_back("warn vault: unreadable note: " + entry.path().string());
        else good.push_back(text);
    }
    std::vector<NoteWithBody> walked;
    walk_notes(root(), root(), walked);
    std::vector<std::string> bodies;
    for (const auto& n : walked) bodies.push_back(n.body);
    EXPECT_EQ(bodies, good);
    EXPECT_EQ(new_log_messages(), bad);
}

// Only a regular file is read as a note: a link to /dev/zero would be read until memory runs out, and a
// FIFO must not hang the walk. Each is unreadable, at once.
TEST_F(VaultListing, OnlyRegularFilesAreReadAsNotes) {
    write("a.md", "a");
    write("Work/real.md", "real");
    // /dev/zero and /dev/null are devices and pipe.md is a FIFO, so none is read. link.md leads to
    // a regular file and is read.
    fs::create_symlink("/dev/zero", root() / "zero.md");
    fs::create_symlink("/dev/null", root() / "null.md");
    fs::create_symlink("Work/real.md", root() / "link.md");
    ASSERT_EQ(mkfifo((root() / "pipe.md").c_str(), 0600), 0);
    EXPECT_EQ(paths_of(list_vault_notes(root())), (std::vector<std::string>{"a.md", "link.md", "Work/real.md"}));
    auto log = new_log_messages();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"warn vault: unreadable note: " + (root() / "null.md").string(),
                                             "warn vault: unreadable note: " + (root() / "pipe.md").string(),
                                             "warn vault: unreadable note: " + (root() / "zero.md").string()}));
    for (const char* rel : {"zero.md", "pipe.md"}) {
        // Reading one of them directly fails with the same reason, as an error.
        EXPECT_EQ(read_note_raw(root(), rel).error(), std::string("cannot read ") + rel + ": not a regular file");
        EXPECT_EQ(read_note_meta(root(), rel).error(), std::string("cannot read ") + rel + ": not a regular file");
    }
}

// What a language model is shown keeps within the vault's real folder, which may itself be reached through
// a link; links that stay inside work as anywhere else.
TEST_F(VaultListing, AScanWithinTheVaultLeavesOutWhatLinksOutside) {
    write("Work/w.md", "w");
    test_support::write_file(outside() / "away/far.md", "far");
    test_support::write_file(outside() / "secret.md", "secret");
    // out.md leads outside, and chain.md reaches outside in two steps through out.md. in.md and
    // Also stay inside, and Away is a folder outside.
    fs::create_symlink(outside() / "secret.md", root() / "out.md");
    fs::create_symlink("out.md", root() / "chain.md");
    fs::create_symlink("Work/w.md", root() / "in.md");
    fs::create_directory_symlink(outside() / "away", root() / "Away");
    fs::create_directory_symlink("Work", root() / "Also");
    // vault-link reaches the vault through a link, so the scan must compare real folders and not
    // the path given.
    fs::create_directory_symlink(root(), outside() / "vault-link");

    using V = std::vector<std::string>;
    // Keeps only readable notes, as paths relative to the scan's own root.
    auto listed = [](const NoteScan& scan) {
        V paths;
        for (const ScannedNote& note : scan.notes())
            if (note.readable) paths.push_back(relative_path(scan.root(), note.path));
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    // Without a reach argument every link is followed, including those leading outside.
    EXPECT_EQ(listed(scan_vault(root())), (V{"Also/w.md", "Away/far.md", "Work/w.md", "chain.md", "in.md", "out.md"}));
    for (const fs::path& vault : {root(), outside() / "vault-link"}) {
        // Links leading outside are not readable here; log_unreadable then writes one warning for
        // each.
        NoteScan scan = scan_vault(vault, nullptr, LinkReach::within_vault);
        EXPECT_EQ(listed(scan), (V{"Also/w.md", "Work/w.md", "in.md"})) << vault;
        const auto before = new_log_messages().size();
        scan.log_unreadable();
        auto log = new_log_messages();
        // Drops the lines that were already logged before log_unreadable.
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
        std::sort(log.begin(), log.end());
        EXPECT_EQ(log, (V{"warn vault: note links outside the vault: " + (vault / "chain.md").string(),
                          "warn vault: note links outside the vault: " + (vault / "out.md").string()}));
    }

    struct Case {
        fs::path path;
        bool within;
    };
    // The test expects links in the part of a path that exists to be resolved. A path not yet made
    // under Also is inside, because Also leads to Work, and one under Away is outside.
    const Case cases[] = {
        {root() / "Work/w.md", true},      {root() / "in.md", true},    {root() / "Also/new/x.md", true},
        {root() / "new.md", true},         {root() / "out.md", false},  {root() / "chain.md", false},
        {root() / "Away/new/x.md", false}, {root() / "Away", false},    {outside() / "secret.md", false},
    };
    for (const Case& c : cases) EXPECT_EQ(lies_within_vault(root(), c.path), c.within) << c.path;
    fs::create_symlink(root() / "nowhere", root() / "dangling.md");
    // A dangling link does not count as within the vault.
    EXPECT_FALSE(lies_within_vault(root(), root() / "dangling.md"));
}

// A folder large enough to be read in parts on several threads gets the same checks in every part: hostile
// entries of each kind are spread through it, so every part holds some.
TEST_F(VaultListing, EveryPartOfALargeFolderIsCheckedAsASmallOneIs) {
    test_support::write_file(outside() / "secret.md", "secret");
    using V = std::vector<std::string>;
    V readable, outside_links;
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        const fs::path at = root() / "Big";
        // The six kinds come in turn, so each kind recurs every six entries through the whole
        // folder.
        switch (i % 6) {
        case 0: write("Big/n" + n + ".md", "note " + n); readable.push_back("Big/n" + n + ".md"); break;
        case 1: ASSERT_EQ(::mkfifo((at / ("pipe" + n + ".md")).c_str(), 0600), 0); break;
        case 2:
            fs::create_symlink("/dev/zero", at / ("zero" + n + ".md"));
            outside_links.push_back("Big/zero" + n + ".md");
            break;
        case 3:
            fs::create_symlink(outside() / "secret.md", at / ("out" + n + ".md"));
            outside_links.push_back("Big/out" + n + ".md");
            break;
        // i / 6 % 2 alternates groups between a name that is not UTF-8 and a name with a
        // backslash.
        case 4: write((i / 6 % 2 ? "Big/bad\xFF" : "Big/back\\slash") + n + ".md", "name no path reaches"); break;
        case 5:
            // Each inside link at i leads to the note made at i - 5, always a case-0 note; for
            // example in5.md leads to n0.md.
            fs::create_symlink("n" + std::to_string(i - 5) + ".md", at / ("in" + n + ".md"));
            readable.push_back("Big/in" + n + ".md");
            break;
        }
    }
    NoteScan scan = scan_vault(root(), nullptr, LinkReach::within_vault);
    V got_readable, got_outside;
    for (const ScannedNote& note : scan.notes()) {
        if (note.readable) got_readable.push_back(relative_path(root(), note.path));
        if (note.outside_vault) got_outside.push_back(relative_path(root(), note.path));
    }
    for (V* list : {&readable, &outside_links, &got_readable, &got_outside}) std::sort(list->begin(), list->end());
    EXPECT_EQ(got_readable, readable);
    // The /dev/zero links count as outside as well, since /dev is not in the vault.
    EXPECT_EQ(got_outside, outside_links);

    // Followed anywhere, the links out are read; a device or a FIFO still never is.
    for (int i = 3; i < 500; i += 6) readable.push_back("Big/out" + std::to_string(i) + ".md");
    // The loop above takes i = 3, 9, 15 and so on, which are exactly the case-3 links to
    // secret.md.
    got_readable.clear();
    scan = scan_vault(root());
    for (const ScannedNote& note : scan.notes())
        if (note.readable) got_readable.push_back(relative_path(root(), note.path));
    std::sort(readable.begin(), readable.end());
    std::sort(got_readable.begin(), got_readable.end());
    EXPECT_EQ(got_readable, readable);
}

// The direct note-list writers must match building the JSON value and writing it with the general
// writer. The lists cover empty input, a plain note, one with quotes, backslashes, control bytes 1
// to 31, DEL and a script closing tag, and one that is not UTF-8.
TEST(VaultNoteListJson, WritesWhatTheJsonWriterWrites) {
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::vector<std::vector<NoteMeta>> lists = {
        {},
        {NoteMeta{"a.md", "a", "Uncategorized", "a", {}, ""}},
        {NoteMeta{"W/q\"b\\s.md", "q\"b\\s", "W", "Ünïcode ✍️ \x7F" + controls, {"dev", "", "t\"ag"}, "2024-05-01"},
         NoteMeta{"x.md", "x", "Uncategorized", "/ </script>", {"one"}, "2024-05-02"}},
        // Not UTF-8: repaired as the writer repairs it.
        {NoteMeta{"bad\xFF.md", "bad\xFF", "Uncategorized", "t\xC3", {"\xE2\x82"}, ""}},
    };
    for (const auto& notes : lists) {
        EXPECT_EQ(note_list_json_pretty(notes), json_pretty(note_list_to_json(notes)));
        EXPECT_EQ(note_list_json_compact(notes), json_compact(note_list_to_json(notes)));
    }
}
