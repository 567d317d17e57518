/*
 * Tests vault_init, which turns a path into a vault root, treating "~" as the home folder and an
 * empty path as the current folder. It creates the reserved _attachements and _plugins folders. It
 * writes a Welcome note when the scan finds no readable note, and a WordCount sample plugin when
 * _plugins is empty. Each seeding step logs one info record, and the tests compare
 * new_log_messages against those exact strings. vault_init checks the disk again on every call, so
 * a repeated call seeds nothing until a seeded file is removed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "markdown/note_text.h"
#include "platform/platform.h"
#include "vault/changes.h"
#include "vault/listing.h"
#include "vault/seeding.h"
#include "vault_fixture.h"

using namespace tavelo;
using namespace tavelo::vault_test;

namespace {

const std::string seeded_welcome = "info vault: seeded Welcome note";
const std::string seeded_plugin = "info vault: seeded WordCount sample plugin";

// Builds the note seeding should write: both dates come from today() and the body is
// welcome_note_body(), composed with compose_note.
std::string expected_welcome() {
    Frontmatter fm;
    fm.title = "Welcome to Tavelo";
    fm.tags = {"welcome"};
    fm.created = today();
    fm.updated = today();
    return compose_note(fm, welcome_note_body());
}

}  // namespace

class VaultSeeding : public VaultTest {};

TEST_F(VaultSeeding, FreshPathGetsReservedFoldersWelcomeNoteAndSamplePlugin) {
    // Neither level below root exists yet, so vault_init must create missing parents.
    fs::path fresh = root() / "deep" / "Vault";
    auto r = vault_init(fresh.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, fresh);
    EXPECT_TRUE(fs::is_directory(fresh / "_attachements"));
    EXPECT_TRUE(fs::is_directory(fresh / "_plugins"));
    EXPECT_EQ(test_support::read_file(fresh / "Welcome.md"), expected_welcome());
    EXPECT_EQ(test_support::read_file(fresh / "_plugins/WordCount/plugin.json"),
              "{\n"
              "  \"name\": \"WordCount\",\n"
              "  \"description\": \"Counts words across the vault\",\n"
              "  \"version\": \"1.0.0\",\n"
              "  \"entrypoint\": \"entrypoint.bat\",\n"
              "  \"args\": [\"{vault}\", \"{note}\"]\n"
              "}\n");
    std::string bat = test_support::read_file(fresh / "_plugins/WordCount/entrypoint.bat");
    // The script is checked by size, first line, one loop line and last line rather than in full;
    // its lines end in CRLF.
    EXPECT_EQ(bat.size(), 99u);
    EXPECT_EQ(bat.substr(0, 11), "@echo off\r\n");
    EXPECT_NE(bat.find("do @echo   %%~nxf\r\n"), std::string::npos);
    EXPECT_TRUE(bat.ends_with("exit /b 0\r\n"));
    EXPECT_EQ(new_log_messages(), (std::vector<std::string>{seeded_welcome, seeded_plugin}));

    auto notes = list_vault_notes(fresh);
    ASSERT_EQ(notes.size(), 1u);
    // A note at the root is listed with category "Uncategorized", and its name is the file stem.
    EXPECT_EQ(notes[0], (NoteMeta{"Welcome.md", "Welcome", "Uncategorized", "Welcome to Tavelo", {"welcome"}, today()}));
}

TEST_F(VaultSeeding, EachOpeningTestsTheVaultAgain) {
    ASSERT_TRUE(vault_init(root().string()));
    // The second call on an already seeded vault logs nothing, so the log holds one pair after two
    // calls.
    ASSERT_TRUE(vault_init(root().string()));
    EXPECT_EQ(new_log_messages(), (std::vector<std::string>{seeded_welcome, seeded_plugin}));

    fs::remove(root() / "Welcome.md");
    fs::remove_all(root() / "_plugins" / "WordCount");
    ASSERT_TRUE(vault_init(root().string()));
    EXPECT_TRUE(exists("Welcome.md"));
    EXPECT_TRUE(exists("_plugins/WordCount/plugin.json"));
    EXPECT_EQ(new_log_messages(),
              (std::vector<std::string>{seeded_welcome, seeded_plugin, seeded_welcome, seeded_plugin}));
}

TEST_F(VaultSeeding, WelcomeBodyIsTheFixedText) {
    auto body = welcome_note_body();
    // 681 is a byte count of the UTF-8 text, so each non-ASCII character counts for several bytes.
    EXPECT_EQ(body.size(), 681u);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 19);
    EXPECT_EQ(body.find('\r'), std::string_view::npos);
    EXPECT_TRUE(body.starts_with("# Welcome to Tavelo\n\nTavelo is your vault-based markdown editor"));
    EXPECT_NE(body.find("editor \u2014 it lands"), std::string_view::npos);
    EXPECT_NE(body.find("`tavelo run WordCount`\u2026\n"), std::string_view::npos);
    EXPECT_TRUE(body.ends_with("Happy writing! \u270D\uFE0F\n"));
}

TEST_F(VaultSeeding, TildeStandsForTheHomeFolder) {
    // Each case opens a vault under the home folder; "~Notes" without a separator gives the same
    // root as "~/Notes", and doubled or backslash separators are accepted too.
    const fs::path home = *platform::home_dir();
    struct Case {
        const char* path;
        fs::path root;
    };
    const Case cases[] = {
        {"~", home},
        {"~/Notes", home / "Notes"},
        {"~\\Notes", home / "Notes"},
        {"~//Notes", home / "Notes"},
        {"~Notes", home / "Notes"},
    };
    for (const auto& c : cases) {
        auto r = vault_init(c.path);
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_EQ(*r, c.root) << c.path;
        EXPECT_TRUE(fs::is_directory(c.root / "_plugins")) << c.path;
    }
}

TEST_F(VaultSeeding, AnEmptyPathOpensTheCurrentFolderAsAVault) {
    const fs::path before = fs::current_path();
    // The working folder is process-wide, so all calls run and the folder is restored before any
    // ASSERT, which could otherwise return early and leave later tests running inside root.
    fs::current_path(root());
    auto r = vault_init("");
    // create_note runs while the working folder is still root; if init failed, fail builds an
    // error Result so the assertions below report it instead of dereferencing r.
    auto created = r ? create_note(*r, "hello", "") : Result<NoteWithBody>(fail("no root"));
    auto listed = r ? list_vault_notes(*r) : std::vector<NoteMeta>{};
    fs::current_path(before);

    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(exists("Welcome.md"));
    EXPECT_TRUE(exists("hello.md"));
    std::vector<std::string> paths;
    for (const auto& note : listed) paths.push_back(note.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Welcome.md", "hello.md"}));
}

TEST_F(VaultSeeding, NotesOnlyInSkippedFoldersCountAsNoNote) {
    // Notes in _archive and .hidden are skipped by the scan, so this vault still counts as having
    // no note and gets a Welcome.
    write("_archive/old.md", "old");
    write(".hidden/h.md", "h");
    ASSERT_TRUE(vault_init(root().string()));
    EXPECT_TRUE(exists("Welcome.md"));
    EXPECT_EQ(new_log_messages(), (std::vector<std::string>{seeded_welcome, seeded_plugin}));
}

TEST_F(VaultSeeding, VaultWithANoteGetsOnlyTheSamplePlugin) {
    write("Work/a.md", "a");
    // An existing but empty _plugins still gets the sample; only the Welcome is withheld, because
    // Work/a.md is a note.
    fs::create_directories(root() / "_plugins");
    ASSERT_TRUE(vault_init(root().string()));
    EXPECT_FALSE(exists("Welcome.md"));
    EXPECT_TRUE(exists("_plugins/WordCount/entrypoint.bat"));
    EXPECT_EQ(new_log_messages(), std::vector<std::string>{seeded_plugin});
}

TEST_F(VaultSeeding, PluginsFolderWithAnyEntryGetsNoSample) {
    // A file, a hidden file and an empty folder inside _plugins each count as an entry; each case
    // uses its own TempDir so one case's entries cannot reach the next, and n.md keeps the Welcome
    // from being seeded, so nothing is logged.
    for (const char* entry : {"stray.txt", ".hidden", "Empty/"}) {
        test_support::TempDir other;
        fs::path vault = other.path() / "v";
        std::string e = entry;
        if (e.ends_with("/")) fs::create_directories(vault / "_plugins" / e);
        else test_support::write_file(vault / "_plugins" / e, "x");
        test_support::write_file(vault / "n.md", "n");
        ASSERT_TRUE(vault_init(vault.string())) << entry;
        EXPECT_FALSE(fs::exists(vault / "_plugins/WordCount")) << entry;
    }
    EXPECT_TRUE(new_log_messages().empty());
}

TEST_F(VaultSeeding, WelcomeThatCannotBeWrittenIsStillLoggedAndNeverOverwritesAFile) {
    // An unreadable Welcome.md is somebody's text: the scan skips it, and seeding must not replace it.
    write("Welcome.md", "mine \xFF");
    // The unreadable Welcome.md keeps its bytes, yet the seeded_welcome record is still logged,
    // after the scan's warning.
    ASSERT_TRUE(vault_init(root().string()));
    EXPECT_EQ(read("Welcome.md"), "mine \xFF");
    auto log = new_log_messages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].starts_with("warn vault: unreadable note: ")) << log[0];
    EXPECT_EQ(log[1], seeded_welcome);
    EXPECT_EQ(log[2], seeded_plugin);
}

TEST_F(VaultSeeding, ReservedFolderThatCannotBeCreatedStopsWithTheSystemText) {
    // A regular file named _attachements makes folder creation fail; vault_init stops before
    // _plugins or the Welcome exists and logs nothing.
    write("_attachements", "a file in the way");
    auto r = vault_init(root().string());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(exists("_plugins"));
    EXPECT_FALSE(exists("Welcome.md"));
    EXPECT_TRUE(new_log().empty());

    test_support::write_file(outside() / "plain-file", "x");
    // A parent that is a regular file makes creating the root itself fail.
    EXPECT_FALSE(vault_init((outside() / "plain-file" / "vault").string()));
}
