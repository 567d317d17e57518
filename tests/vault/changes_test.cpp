/*
 * Exercises the operations that change a vault on disk: saving, saving only over a known text,
 * creating, renaming, trashing, importing and storing attachments. Each test prepares files under
 * the VaultTest fixture's root() and calls one operation. It then checks the files on disk, the
 * returned metadata or error text, and the log lines the call added, read through new_log and
 * new_log_messages. Most refusals are checked to leave the disk and the log untouched, and
 * successful saves to leave no .tmp files behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

#include "common/digest.h"
#include "markdown/note_text.h"
#include "vault/changes.h"
#include "vault/listing.h"
#include "vault_fixture.h"

using namespace tavelo;
using namespace tavelo::vault_test;

class VaultChanges : public VaultTest {
protected:
    // Paths as the listing reports them, so a test can tell that no stray file showed up as a
    // note.
    std::vector<std::string> paths_listed() const {
        std::vector<std::string> out;
        for (const auto& note : list_vault_notes(root())) out.push_back(note.path);
        return out;
    }
    // The names of the temporary files that saves left in a folder of the vault, sorted.
    std::vector<std::string> temporary_files(const std::string& folder = "") const {
        std::vector<std::string> out;
        // Reads one folder only, not its subfolders. A directory whose name ends in .tmp is
        // counted too.
        for (const auto& entry : fs::directory_iterator(root() / folder))
            if (entry.path().filename().native().ends_with(".tmp")) out.push_back(entry.path().filename());
        // Sorted, so that two snapshots compare equal whatever order the directory gave.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A front-matter block that parses is composed again with updated set to today. created, title and
// unknown keys such as zeta all survive.
TEST_F(VaultChanges, SaveRewritesAReadableBlockWithTodayAsUpdated) {
    write("Work/a.md", "old");
    const std::string content = "---\ntitle: Plan\ncreated: 2020-01-02\nupdated: 2020-01-03\nzeta: 1\n---\nBody\n";
    // The backslash is accepted as a folder separator: the file written is Work/a.md.
    auto saved = save_note(root(), "Work\\a.md", content);
    ASSERT_TRUE(saved) << saved.error();

    ParsedNote back = parse_note(read("Work/a.md"));
    ASSERT_TRUE(back.has_frontmatter);
    EXPECT_EQ(back.frontmatter.title, "Plan");
    EXPECT_EQ(back.frontmatter.created, "2020-01-02");
    EXPECT_EQ(back.frontmatter.updated, today());
    EXPECT_EQ(back.frontmatter.extra.count("zeta"), 1u);
    ParsedNote sent = parse_note(content);
    sent.frontmatter.updated = today();
    // The exact bytes must equal compose_note of the sent block with only updated changed. The
    // save is therefore parse, set updated, compose.
    EXPECT_EQ(read("Work/a.md"), compose_note(sent.frontmatter, sent.body));

    // The returned meta has the folder as its category and an empty tag list, because the sent
    // block had no tags.
    EXPECT_EQ(saved->meta, (NoteMeta{"Work/a.md", "a", "Work", "Plan", {}, today()}));
    EXPECT_EQ(saved->body, back.body);
    EXPECT_TRUE(temporary_files("Work").empty());
    // The log line keeps the path as the caller wrote it, backslash included, while meta.path uses
    // a forward slash.
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"info vault: saved Work\\a.md"});
}

// The block's line ending follows its fence. The CRLF text gets its new updated line with CRLF.
// The LF block gets LF even though its body ends in CRLF. The body is copied unchanged either way.
TEST_F(VaultChanges, SaveWritesABlockAnewWithTheLineEndsOfItsFence) {
    write("w.md", "old");
    const std::string crlf = "---\r\ntitle: W\r\ntags:\r\n- a\r\ncreated: 2020-01-02\r\n---\r\n\r\n# W\r\n\r\nline\r\n";
    ASSERT_TRUE(save_note(root(), "w.md", crlf));
    // updated is added after the last existing key, just before the closing fence.
    EXPECT_EQ(read("w.md"), "---\r\ntitle: W\r\ntags:\r\n- a\r\ncreated: 2020-01-02\r\nupdated: " + today() +
                                "\r\n---\r\n\r\n# W\r\n\r\nline\r\n");
    const std::string lf = "---\ntitle: W\n---\n\nline\r\n";
    ASSERT_TRUE(save_note(root(), "w.md", lf));
    EXPECT_EQ(read("w.md"), "---\ntitle: W\nupdated: " + today() + "\n---\n\nline\r\n");
}

// These texts have no block, a block the parser rejects, an opening fence that is never closed, or
// nothing at all. Each is written unchanged, with no updated line added.
TEST_F(VaultChanges, SaveWritesOtherTextsByteForByte) {
    const char* contents[] = {
        "No front matter\r\nsecond line\r\n",
        "---\ntitle: a: b\n---\nunreadable block\r\n",
        "---\nonly an opening fence\n",
        "",
    };
    write("n.md", "before");
    for (const char* content : contents) {
        auto saved = save_note(root(), "n.md", content);
        ASSERT_TRUE(saved) << content;
        EXPECT_EQ(read("n.md"), content);
    }
    // Each of the saves logs one line.
    EXPECT_EQ(new_log().size(), std::size(contents));
}

// A missing note is refused without its folder being created. A path that climbs out of the root
// is invalid.
TEST_F(VaultChanges, SaveRefusesMissingNotesAndBadPaths) {
    auto missing = save_note(root(), "Work\\gone.md", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "note not found: Work\\gone.md");
    EXPECT_FALSE(exists("Work"));
    EXPECT_EQ(save_note(root(), "../x.md", "x").error(), "invalid note path: ../x.md");

    write("kept.md", "old text");
    // The byte \xFF never occurs in UTF-8, so the save is refused. The old text stays and no
    // temporary file is left.
    EXPECT_EQ(save_note(root(), "kept.md", "new \xFF text").error(),
              "cannot save kept.md: the text is not valid UTF-8");
    EXPECT_EQ(read("kept.md"), "old text");
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(new_log().empty());
}

// Another writer's temporary file, or anything planted under such a name, is never written through,
// emptied or removed: each save makes a file of its own, under a name no one else holds.
TEST_F(VaultChanges, SaveLeavesEveryOtherTemporaryFileAlone) {
    write("a.md", "old");
    const fs::path victim = outside() / "victim.txt";
    test_support::write_file(victim, "keep me");
    // A symlink and a hard link under temporary-looking names both lead to the file outside the
    // vault. Its content is checked afterwards to show that neither was written through.
    fs::create_symlink(victim, root() / "a.md.tmp");
    fs::create_hard_link(victim, root() / "a.md.Xq3kR9zT0b.tmp");
    write("a.md.other-writer.tmp", "half a text");
    // A non-empty folder under a .tmp name must also survive both saves.
    fs::create_directories(root() / "a.md.dir.tmp" / "inner");
    const std::vector<std::string> planted = temporary_files();

    for (const char* text : {"new text", "newer text"}) {
        auto saved = save_note(root(), "a.md", text);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(read("a.md"), text);
    }
    EXPECT_EQ(test_support::read_file(victim), "keep me");
    EXPECT_EQ(read("a.md.other-writer.tmp"), "half a text");
    EXPECT_TRUE(fs::is_directory(root() / "a.md.dir.tmp" / "inner"));
    // Equal to the snapshot: the two saves added no .tmp entry of their own and removed none of
    // the planted ones.
    EXPECT_EQ(temporary_files(), planted);
    // None of the planted names ends in .md, so the listing still shows a single note.
    EXPECT_EQ(paths_listed(), std::vector<std::string>{"a.md"});
    EXPECT_EQ(new_log().size(), 2u);
}

// A note that is a symlink stays a link. The save rewrites the target file and keeps its 0600
// permissions. No temporary file is left beside the link or the target.
TEST_F(VaultChanges, SaveThroughALinkReplacesTheFileItLeadsTo) {
    const fs::path real = outside() / "real.md";
    test_support::write_file(real, "old");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, root() / "linked.md");
    ASSERT_TRUE(save_note(root(), "linked.md", "new text"));
    EXPECT_TRUE(fs::is_symlink(root() / "linked.md"));
    EXPECT_EQ(test_support::read_file(real), "new text");
    // Masked with perms::all, so only the permission bits are compared.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The target's own folder is scanned as well as the vault's.
    for (const auto& entry : fs::directory_iterator(outside()))
        EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
    EXPECT_TRUE(temporary_files().empty());

    // A link that leads nowhere is still a note's entry: the save replaces it, creating nothing elsewhere.
    fs::create_symlink(outside() / "missing.md", root() / "dangling.md");
    auto saved = save_note(root(), "dangling.md", "text");
    ASSERT_TRUE(saved) << saved.error();
    // Unlike a live link, a dangling one is replaced by a regular file at the link's own path.
    EXPECT_FALSE(fs::is_symlink(root() / "dangling.md"));
    EXPECT_EQ(read("dangling.md"), "text");
    EXPECT_FALSE(fs::exists(outside() / "missing.md"));
}

// dir.md exists, so the save does not fail as missing. It fails later, when a file cannot take a
// non-empty folder's place. The test expects an error, no leftover temporary file, the folder and
// its child intact, and no log line.
TEST_F(VaultChanges, FailedSaveRenameLeavesNoTemporaryFileAndLogsNothing) {
    fs::create_directories(root() / "dir.md" / "child");  // exists, but cannot be replaced by a file
    auto r = save_note(root(), "dir.md", "text");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(fs::is_directory(root() / "dir.md" / "child"));
    EXPECT_TRUE(new_log().empty());
}

// save_note_if_unchanged writes only when the SHA-256 of the bytes on disk matches the expected
// hex. An empty expectation instead requires that the note does not exist.
TEST_F(VaultChanges, ConditionalSaveWritesOnlyOverTheTextItWasToldOf) {
    // Over a megabyte, so the disk's bytes are digested in more than one piece.
    const std::string opened = "---\ntitle: Plan\nupdated: 2020-01-03\n---\n" + std::string(1'500'000, 'x') + "\r\n";
    const std::string other = opened + "a line another program added\n";
    write("Work/a.md", opened);

    // The digest of a different text is refused. Nothing is written: no file, no temporary file,
    // no log line.
    auto refused = save_note_if_unchanged(root(), "Work/a.md", "mine", sha256_hex(other));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "note changed on disk: Work/a.md");
    EXPECT_EQ(read("Work/a.md"), opened);
    EXPECT_FALSE(exists("Work/a.md.tmp"));
    EXPECT_TRUE(new_log().empty());

    std::string hex = sha256_hex(opened);
    // The expected digest is upper-cased, so the comparison must ignore the case of the hex
    // letters.
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The new text's block has no updated key; the save adds today's date.
    auto saved = save_note_if_unchanged(root(), "Work/a.md", "---\ntitle: Plan\n---\nmine\n", hex);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->meta.updated, today());
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"info vault: saved Work/a.md"});

    // The note went away: an expected text finds nothing, and only the empty expectation writes it back.
    fs::remove_all(root() / "Work");
    // A note that is gone fails against any non-empty digest, and its missing folder is not made
    // again.
    EXPECT_EQ(save_note_if_unchanged(root(), "Work/a.md", "mine", sha256_hex(opened)).error(),
              "note not found: Work/a.md");
    EXPECT_FALSE(exists("Work"));
    // With the empty expectation the note is written as a new one, folder included.
    auto back = save_note_if_unchanged(root(), "Work/a.md", "---\ntitle: Back\n---\nmine\r\n", "");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->meta, (NoteMeta{"Work/a.md", "a", "Work", "Back", {}, today()}));
    EXPECT_EQ(parse_note(read("Work/a.md")).body, "mine\r\n");

    // Written back over a note that came meanwhile, it would silently replace that one.
    EXPECT_EQ(save_note_if_unchanged(root(), "Work/a.md", "again", "").error(), "note already exists: Work/a.md");
    EXPECT_EQ(parse_note(read("Work/a.md")).body, "mine\r\n");
    // The path and UTF-8 checks apply here too, so nothing is created for b.md.
    EXPECT_EQ(save_note_if_unchanged(root(), "../x.md", "x", "").error(), "invalid note path: ../x.md");
    EXPECT_EQ(save_note_if_unchanged(root(), "b.md", "\xFF", "").error(),
              "cannot save b.md: the text is not valid UTF-8");
    EXPECT_FALSE(exists("b.md"));
}

TEST_F(VaultChanges, CreateCleansTheNameAndPlacesTheNote) {
    auto created = create_note(root(), "  Plan: Q1?.md  ", " /Work/ ");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->meta, (NoteMeta{"Work/Plan- Q1-.md", "Plan- Q1-", "Work", "Plan- Q1-", {}, today()}));
    EXPECT_EQ(created->body, "# Plan- Q1-\n\n");
    Frontmatter fm;
    fm.title = "Plan- Q1-";
    fm.created = today();
    fm.updated = today();
    // The file holds a block with title, created and updated, the last two set to today, followed
    // by the heading body.
    EXPECT_EQ(read("Work/Plan- Q1-.md"), compose_note(fm, "# Plan- Q1-\n\n"));
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"info vault: created Work/Plan- Q1-.md"});

    struct Case {
        const char* category;
        const char* path;
    };
    // An empty category and "Uncategorized" both put the note in the root. The match is
    // case-sensitive, so "uncategorized" becomes a real folder. Runs of slashes collapse, and an
    // underscore folder below the top level is accepted.
    const Case cases[] = {
        {"", "n1.md"}, {"Uncategorized", "n2.md"}, {"uncategorized", "uncategorized/n3.md"},
        {"Work/_drafts", "Work/_drafts/n4.md"}, {"//a/b//", "a/b/n5.md"},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string name = "n" + std::to_string(++i);
        auto r = create_note(root(), name, c.category);
        ASSERT_TRUE(r) << c.category << ": " << r.error();
        EXPECT_EQ(r->meta.path, c.path);
        EXPECT_TRUE(exists(c.path)) << c.path;
    }
    auto listed = list_vault_notes(root());
    // n4 lies under _drafts, which the listing skips, so it is created but never listed.
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const NoteMeta& m) { return m.name == "n4"; }));
}

// Refused here: an underscore or dot folder at the top, a .. or . segment, a name that is empty
// once trimmed and stripped of .md, and a note that already exists.
TEST_F(VaultChanges, CreateRefusals) {
    write("Work/x.md", "keep");
    struct Case {
        const char* name;
        const char* category;
        const char* error;
    };
    // The backslash form of .. passes the category check and is caught on the composed note path.
    // That is why its message names the whole path with /n.md.
    const Case cases[] = {
        {"n", "_private", "invalid category: _private"},
        {"n", " /.git/ ", "invalid category: .git"},
        {"n", "a/../b", "invalid category: a/../b"},
        {"n", "a\\..\\b", "invalid note path: a\\..\\b/n.md"},
        {"n", "a/./b", "invalid note path: a/./b/n.md"},
        {"  .md ", "Work", "note name is empty"},
        {"x.md", "Work", "note already exists: Work/x.md"},
    };
    for (const auto& c : cases) {
        auto r = create_note(root(), c.name, c.category);
        ASSERT_FALSE(r) << c.category;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(read("Work/x.md"), "keep");
    // None of the refused categories leaves a folder behind.
    EXPECT_FALSE(exists("b"));
    EXPECT_FALSE(exists("_private"));
    EXPECT_TRUE(new_log().empty());

    // A link standing at the new note's path is an existing entry, even when it leads nowhere.
    fs::create_symlink(outside() / "elsewhere.md", root() / "linked.md");
    // The dangling link counts as an existing note, and its target is not created.
    EXPECT_EQ(create_note(root(), "linked", "").error(), "note already exists: linked.md");
    EXPECT_FALSE(fs::exists(outside() / "elsewhere.md"));
}

// rename_note moves the file bytes unchanged, block included. The source folder is removed once it
// is empty.
TEST_F(VaultChanges, RenameMovesTheNoteAndRemovesAnEmptiedFolder) {
    write("Work/a.md", "---\ntitle: A\n---\nbody");
    auto r = rename_note(root(), "Work\\a.md", "b", "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->meta.path, "b.md");
    EXPECT_EQ(r->meta.title, "A");
    EXPECT_EQ(read("b.md"), "---\ntitle: A\n---\nbody");
    // Work held only a.md, so the folder goes with it.
    EXPECT_FALSE(exists("Work"));

    write("Keep/c.md", "c");
    write("Keep/other.md", "o");
    // Keep still holds other.md and stays. Every missing folder of the new category is made.
    ASSERT_TRUE(rename_note(root(), "Keep/c.md", " c.md ", "/Deep/er/"));
    EXPECT_TRUE(exists("Deep/er/c.md"));
    EXPECT_TRUE(exists("Keep/other.md"));

    // Renaming to the same path succeeds and still logs a line.
    auto same = rename_note(root(), "b.md", "b", "Uncategorized");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(new_log_messages(), (std::vector<std::string>{"info vault: renamed Work\\a.md -> b.md",
                                                            "info vault: renamed Keep/c.md -> Deep/er/c.md",
                                                            "info vault: renamed b.md -> b.md"}));
}

// Bytes that are not UTF-8 in a name or category are replaced with U+FFFD before any path is
// built. The file on disk, the returned meta and the listing then all agree.
TEST_F(VaultChanges, NamesAndCategoriesThatAreNotUtf8AreRepairedBeforeTheDiskChanges) {
    const std::string fffd = "\xEF\xBF\xBD";
    auto created = create_note(root(), "bad\xFFname", "Cat\xFE");
    ASSERT_TRUE(created) << created.error();
    const std::string created_rel = "Cat" + fffd + "/bad" + fffd + "name.md";
    EXPECT_EQ(created->meta, (NoteMeta{created_rel, "bad" + fffd + "name", "Cat" + fffd, "bad" + fffd + "name", {},
                                       today()}));
    EXPECT_TRUE(exists(created_rel));

    // A lone \xC3 has no continuation byte, so it too becomes one U+FFFD.
    auto renamed = rename_note(root(), created_rel, "x\xC3", "D\xFF/e");
    ASSERT_TRUE(renamed) << renamed.error();
    const std::string renamed_rel = "D" + fffd + "/e/x" + fffd + ".md";
    EXPECT_EQ(renamed->meta.path, renamed_rel);
    // The title comes from the block written at creation, so the rename does not change it.
    EXPECT_EQ(renamed->meta.title, "bad" + fffd + "name");
    EXPECT_TRUE(exists(renamed_rel));
    EXPECT_EQ(paths_listed(), std::vector<std::string>{renamed_rel});
    EXPECT_EQ(new_log_messages(), (std::vector<std::string>{"info vault: created " + created_rel,
                                                            "info vault: renamed " + created_rel + " -> " +
                                                                renamed_rel}));
}

// A zero byte anywhere in a name, category or path makes the path invalid; it is never cut off at
// the zero. The error text keeps the whole string, zero included.
TEST_F(VaultChanges, AZeroByteNeverCutsAPathShort) {
    using namespace std::string_literals;
    write("a.md", "keep");
    EXPECT_EQ(save_note(root(), "a.md\0x"s, "new").error(), "invalid note path: a.md\0x"s);
    EXPECT_EQ(create_note(root(), "b\0c"s, "").error(), "invalid note path: b\0c.md"s);
    EXPECT_EQ(create_note(root(), "n", "W\0x"s).error(), "invalid note path: W\0x/n.md"s);
    EXPECT_EQ(rename_note(root(), "a.md", "b\0c"s, "").error(), "invalid note path: b\0c.md"s);
    EXPECT_EQ(rename_note(root(), "a.md", "b", "W\0x"s).error(), "invalid note path: W\0x/b.md"s);
    EXPECT_EQ(trash_note(root(), "..\0"s).error(), "invalid note path: ..\0"s);
    EXPECT_EQ(read("a.md"), "keep");
    // Only a.md remains in the root, so no shortened name was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
    EXPECT_TRUE(new_log().empty());
}

// Refused here: a target that already exists in the category, a blank name, a drive letter, a
// leading backslash, backslash .. segments, an underscore or dot top folder, and a source outside
// the root.
TEST_F(VaultChanges, RenameRefusals) {
    write("a.md", "a");
    write("Work/b.md", "b");
    struct Case {
        const char* rel;
        const char* name;
        const char* category;
        const char* error;
    };
    const Case cases[] = {
        {"a.md", "b", "Work", "a note named b already exists in that category"},
        {"a.md", " ", "", "new name is empty"},
        {"a.md", "x", "C:/Temp", "invalid category: C:/Temp"},
        {"a.md", "x", "\\Temp", "invalid category: \\Temp"},
        {"a.md", "x", "a\\..\\..\\b", "invalid category: a\\..\\..\\b"},
        {"a.md", "x", "_hidden", "invalid category: _hidden"},
        {"a.md", "x", ".git", "invalid category: .git"},
        {"../a.md", "x", "", "invalid note path: ../a.md"},
    };
    for (const auto& c : cases) {
        auto r = rename_note(root(), c.rel, c.name, c.category);
        ASSERT_FALSE(r) << c.category;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(read("a.md"), "a");
    EXPECT_EQ(read("Work/b.md"), "b");
    // A link at the new path is an entry too, even one that leads nowhere: it stays as it was.
    fs::create_symlink(outside() / "nowhere.md", root() / "Work" / "gone.md");
    // A dangling link at the target blocks the rename and keeps pointing where it did.
    EXPECT_EQ(rename_note(root(), "a.md", "gone", "Work").error(), "a note named gone already exists in that category");
    EXPECT_EQ(fs::read_symlink(root() / "Work" / "gone.md"), outside() / "nowhere.md");
    EXPECT_EQ(read("a.md"), "a");
    // No refused category left a folder.
    for (const char* folder : {"C:", "Temp", "b", "_hidden", ".git"}) EXPECT_FALSE(exists(folder)) << folder;

    // A missing note fails with the system's text; the target folder has been made by then.
    auto missing = rename_note(root(), "nope.md", "x", "Made");
    ASSERT_FALSE(missing);
    // The error is the bare system message, without the note path.
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_TRUE(fs::is_directory(root() / "Made"));
    EXPECT_TRUE(new_log().empty());
}

// trash_note hands the note to the user's trash through GLib. The test expects the trash under
// outside()/home/.local/share/Trash, so the fixture's environment must place the home there.
TEST_F(VaultChanges, TrashMovesTheNoteIntoTheUsersTrash) {
    write("Work/a.md", "to the bin");
    const fs::path trash = outside() / "home" / ".local" / "share" / "Trash";
    // GLib reads the home and data folders once per process, so the trash runs in a child of its own.
    // (Not a death test: those match a POSIX regex, and the highlighter's Oniguruma exports regcomp of
    // its own, which under the sanitizers meets glibc's regexec and hangs.)
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Only the trash calls and the log check run in the child. std::_Exit ends it without running
    // destructors or exit handlers, and its status carries the outcome to the parent.
    if (child == 0) {
        auto gone = trash_note(root(), "Work\\a.md");
        auto missing = trash_note(root(), "Work/never.md");
        auto log = new_log_messages();
        // Expects one success, one failure with some message, and exactly one log line, for the
        // success alone.
        bool ok = gone && !missing && !missing.error().empty() && log.size() == 1 &&
                  log[0] == "info vault: moved to trash: Work\\a.md";
        if (!ok) std::cerr << (gone ? "" : gone.error()) << " | " << log.size() << std::endl;
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists("Work/a.md"));
    // Unlike rename, trashing leaves the emptied Work folder in place.
    EXPECT_TRUE(fs::is_directory(root() / "Work"));
    EXPECT_EQ(test_support::read_file(trash / "files" / "a.md"), "to the bin");
    std::string info = test_support::read_file(trash / "info" / "a.md.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    // The .trashinfo records the note's absolute path inside the vault.
    EXPECT_NE(info.find("Path=" + (root() / "Work" / "a.md").string()), std::string::npos) << info;
    // The empty path is refused as invalid; this check runs in the parent.
    EXPECT_EQ(trash_note(root(), "").error(), "invalid note path: ");
}

// import_files copies each source's bytes into the root, adding .md to any name that lacks it.
// When a name is taken, -1 goes before .md.
TEST_F(VaultChanges, ImportCopiesFilesIntoTheRootWithFreeNames) {
    test_support::write_file(outside() / "in" / "meeting.md", "m\r\n\t raw bytes \xE2\x9C\x8D");
    test_support::write_file(outside() / "in" / "notes.txt", "n");
    const fs::path meeting = outside() / "in" / "meeting.md";
    // meeting.md is given twice, so its second copy becomes meeting-1.md; notes.txt becomes
    // notes.txt.md.
    auto r = import_files(root(), {meeting, meeting, outside() / "in" / "notes.txt"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{"meeting.md", "meeting-1.md", "notes.txt.md"}));
    EXPECT_EQ(read("meeting-1.md"), "m\r\n\t raw bytes \xE2\x9C\x8D");
    // One log line for the whole batch, with the file count.
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"info vault: imported 3 file(s)"});

    // An empty list is a success and still logs a count of zero.
    auto none = import_files(root(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(new_log_messages().back(), "info vault: imported 0 file(s)");
}

// Sources are copied in order, and the first failure stops the batch. first.md stays, nothing
// after it is copied, and no log line is written.
TEST_F(VaultChanges, ImportStopsAtTheFirstFailingSourceAndKeepsEarlierCopies) {
    test_support::write_file(outside() / "in" / "first.md", "1");
    auto r = import_files(root(), {outside() / "in" / "first.md", outside() / "missing" / "notes.txt",
                                   outside() / "in" / "first.md"});
    ASSERT_FALSE(r);
    // The message names the source file and the system's reason.
    EXPECT_EQ(r.error(), "import notes.txt: No such file or directory");
    EXPECT_TRUE(exists("first.md"));
    EXPECT_FALSE(exists("notes.txt.md"));
    EXPECT_FALSE(exists("first-1.md"));

    // Bytes that are not UTF-8 would make a note that no listing shows.
    test_support::write_file(outside() / "in" / "photo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    auto picture = import_files(root(), {outside() / "in" / "photo.png"});
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error(), "import photo.png: the file is not valid UTF-8 text");
    EXPECT_FALSE(exists("photo.png.md"));

    // These paths have no file name to copy under: the root itself, or a path ending in ..
    // segments.
    for (const char* bad : {"/", "in/..", "/tmp/x/../.."}) {
        auto invalid = import_files(root(), {bad});
        ASSERT_FALSE(invalid) << bad;
        EXPECT_EQ(invalid.error(), std::string("invalid file: ") + bad);
    }
    EXPECT_TRUE(new_log().empty());
}

// save_attachment writes the bytes into _attachements as img-<8 digits>-<9 digits>.<ext>. The
// extension is lower-cased with its leading dots removed, so "..PNG" becomes png.
TEST_F(VaultChanges, AttachmentsKeepTheirBytesUnderAStampedName) {
    fs::create_directories(root() / "_attachements");
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0", 10);
    auto r = save_attachment(root(), bytes, "..PNG");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::regex_match(*r, std::regex(R"(_attachements/img-\d{8}-\d{9}\.png)"))) << *r;
    EXPECT_EQ(read(*r), bytes);
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{"info vault: attachment saved: " + *r});

    for (const char* ext : {"tiff", "", "...", ".Tiff"}) {
        // Builds the expected text the way the extension is cleaned: leading dots removed, then
        // lower-cased. "..." and "" both come out empty.
        std::string cleaned = ext;
        cleaned.erase(0, cleaned.find_first_not_of('.') == std::string::npos ? cleaned.size()
                                                                               : cleaned.find_first_not_of('.'));
        for (auto& c : cleaned) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto refused = save_attachment(root(), bytes, ext);
        ASSERT_FALSE(refused) << ext;
        EXPECT_EQ(refused.error(), "unsupported attachment type: " + cleaned);
    }
    // Without the folder the save fails with the system's message, and the folder is not made.
    fs::remove_all(root() / "_attachements");
    auto no_folder = save_attachment(root(), bytes, "jpg");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory");
    // Only the first, successful save logged a line.
    EXPECT_EQ(new_log().size(), 1u);
}
