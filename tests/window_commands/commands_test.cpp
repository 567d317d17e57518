/*
 * Tests invoke_handler, the window's command dispatcher, run against a StandInApp that journals
 * answers, events, menu builds and clipboard requests. Each test starts from a saved profile
 * pointing at a temporary vault holding Work/plan.md and an "echo" shell plugin, opened into
 * AppState (vault root, search index, plugins). start passes a command and its JSON args to
 * invoke_handler with a reply bound to a fresh id. call waits for that answer, since some commands
 * answer from a worker thread. The tests check the exact reply text, the vault and index
 * afterwards, the events and log records a call produced, and behaviour under concurrency with the
 * vault and index mutexes.
 */
#include "main/commands.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/digest.h"
#include "common/json_write.h"
#include "common/text.h"
#include "logger/logger.h"
#include "main/png_encode.h"
#include "platform/platform.h"
#include "profile/profile.h"
#include "test_support/log_records.h"
#include "test_support/temp_dir.h"
#include "vault/vault.h"
#include "window_commands/stand_in_app.h"

using namespace tavelo;
using namespace tavelo::test_support;
namespace fs = std::filesystem;

namespace {

// A plugin that writes two lines to standard output and one to standard error.
constexpr std::string_view kEchoScript = "#!/bin/sh\necho one\necho two\necho oops >&2\n";

// Members are built in declaration order, so the environment variables are set before state and
// app exist, and destroyed in reverse, so app and state go first and the environment is restored
// afterwards.
class CommandsTest : public ::testing::Test {
protected:
    TempDir dir;
    // HOME and the two XDG folders point inside dir, so the profile this fixture saves, and
    // profile.json read by the tests, stay in the temporary folder.
    ScopedEnv home{"HOME", (dir.path() / "home").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    AppState state;
    StandInApp app;
    // Ids start at 0 and grow with each start; the concurrency test also takes them, under
    // ids_mutex.
    int next_id = 0;

    // Order matters: the profile must name the vault, and plan.md and the echo plugin must exist
    // before open_vault; because of them, vault_init seeds neither a Welcome note nor the sample
    // plugin here.
    void SetUp() override {
        fs::create_directories(dir.path() / "home");
        Profile profile = default_profile();
        profile.vaultPath = vault_dir().string();
        ASSERT_TRUE(profile_save(profile));
        write_file(vault_dir() / "Work" / "plan.md", "---\ntitle: Plan\ntags:\n- a\n---\nbody of the plan\n");
        add_plugin("echo", kEchoScript);
        open_vault(vault_dir());
    }

    fs::path vault_dir() const { return dir.path() / "vault"; }

    void add_plugin(const std::string& name, std::string_view script) {
        const fs::path folder = vault_dir() / "_plugins" / name;
        // The manifest gives only name and entrypoint; plugin_list later shows description and
        // version as empty strings and args as an empty array.
        write_file(folder / "plugin.json", R"({"name":")" + name + R"(","entrypoint":"run.sh"})");
        write_file(folder / "run.sh", script);
        ::chmod((folder / "run.sh").c_str(), 0755);
    }

    // Builds the state as the window does: vault_init, then an index from every note body, then
    // plugin discovery; it is called again by tests that add files to the vault.
    void open_vault(const fs::path& path) {
        Result<fs::path> root = vault_init(path.string());
        ASSERT_TRUE(root) << root.error();
        state.vault = *root;
        state.index = index_build(list_notes_with_bodies(*root));
        state.plugins = discover_plugins(*root);
    }

    // Starts a call and returns its id; `handled` tells whether the handler knew the name.
    int start(std::string_view command, std::string_view args, bool* handled = nullptr) {
        // known is false when the handler does not recognise the name, and then no reply is ever
        // sent for this id.
        const int id = next_id++;
        const bool known = invoke_handler(app, state, command, args, app.reply(id));
        if (handled) *handled = known;
        return id;
    }

    Answer call(std::string_view command, std::string_view args = "{}") {
        // wait_answer gives nothing if no answer arrives; value_or keeps the test going with an
        // empty Answer after EXPECT_TRUE reports it.
        std::optional<Answer> answer = app.wait_answer(start(command, args));
        EXPECT_TRUE(answer) << command << " was never answered";
        return answer.value_or(Answer{});
    }

    std::size_t docs_for(std::string_view path) {
        // The index is read under index_mutex, the lock handlers take when they change it.
        std::lock_guard lock(state.index_mutex);
        std::size_t n = 0;
        // Duplicates are counted, so a result of 1 shows the path is indexed exactly once, not
        // merely at least once.
        for (const SearchDoc& doc : state.index) n += doc.meta.path == path;
        return n;
    }

    // Every file of the vault with its bytes, to show that a call changed nothing.
    std::map<std::string, std::string> vault_files() {
        std::map<std::string, std::string> files;
        // Keys are full path strings and values the bytes, so any added, removed or altered file
        // makes two snapshots unequal; folders are not listed.
        for (const auto& entry : fs::recursive_directory_iterator(vault_dir())) {
            if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path());
        }
        return files;
    }
};

// A note with only its path set, used to plant an index document with no file behind it.
NoteWithBody stale_note(std::string path) {
    NoteWithBody note;
    note.meta.path = std::move(path);
    return note;
}

}  // namespace

namespace tavelo::test_support {
// Lets gtest print an Answer in failure messages as its status and text.
void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.resolved ? "ok " : "err ") << answer.text;
}
}  // namespace tavelo::test_support

namespace {

Answer ok(std::string text) {
    return Answer{true, std::move(text)};
}
Answer err(std::string text) {
    return Answer{false, std::move(text)};
}

// Builds the rejection text for a bad argument; missing nests the command and key a second time
// inside the reason.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return msg("invalid args `{}` for command `{}`: {}", key, command, reason);
}
std::string missing(std::string_view key, std::string_view command) {
    return invalid(key, command, msg("command {} missing required key {}", command, key));
}

// Every case must fail at argument parsing, so vault files, the saved profile, events and menu
// builds are compared once, around the whole table.
TEST_F(CommandsTest, ArgumentErrorsRejectBeforeTouchingAnything) {
    struct Case {
        const char* command;
        const char* args;
        std::string message;
    };
    // Non-object args and unparsable JSON both read as a missing key. A profile is taken as an
    // array of four or five fields in order, or as an object with logLevel required; sizes must
    // fit u32 and bytes u8, and a number written as a float is refused even when whole. A lone
    // surrogate is charged to the top-level member holding it, even when that member's name is
    // itself escaped or the bad text sits in a nested key.
    const std::vector<Case> cases = {
        {"note_read", "{}", missing("path", "note_read")},
        {"note_read", "[\"Work/plan.md\"]", missing("path", "note_read")},
        {"note_read", "not json", missing("path", "note_read")},
        {"note_read", R"({"path":null})", invalid("path", "note_read", "invalid type: null, expected a string")},
        {"note_save", R"({"path":"Work/plan.md"})", missing("content", "note_save")},
        {"note_save", R"({"content":"x","path":5})",
         invalid("path", "note_save", "invalid type: integer `5`, expected a string")},
        {"note_rename", R"({"path":"Work/plan.md","newName":"x"})", missing("newCategory", "note_rename")},
        {"note_create", R"({"name":"n","category":[]})",
         invalid("category", "note_create", "invalid type: sequence, expected a string")},
        {"search_query", R"({"q":true})",
         invalid("q", "search_query", "invalid type: boolean `true`, expected a string")},
        {"plugin_list", "{}", missing("refresh", "plugin_list")},
        {"plugin_list", R"({"refresh":"yes"})",
         invalid("refresh", "plugin_list", "invalid type: string \"yes\", expected a boolean")},
        {"plugin_run", R"({"name":"echo","note":5})",
         invalid("note", "plugin_run", "invalid type: integer `5`, expected a string")},
        {"plugin_run", R"({"note":null})", missing("name", "plugin_run")},
        {"settings_set", R"({"profile":["v","t",1]})",
         invalid("profile", "settings_set", "invalid length 3, expected struct Profile with 5 elements")},
        {"settings_set", R"({"profile":["v","t",1,"info","light","extra"]})",
         invalid("profile", "settings_set", "invalid length 6, expected fewer elements in array")},
        {"settings_set", R"({"profile":{"vaultPath":"v","theme":"t","editorFontSize":1}})",
         invalid("profile", "settings_set", "missing field `logLevel`")},
        {"settings_set", R"({"profile":{"vaultPath":"v","theme":"t","editorFontSize":-1,"logLevel":"info"}})",
         invalid("profile", "settings_set", "invalid value: integer `-1`, expected u32")},
        {"settings_set", R"({"profile":"v"})",
         invalid("profile", "settings_set", "invalid type: string \"v\", expected struct Profile")},
        {"attachment_save", R"({"ext":"png"})", missing("bytes", "attachment_save")},
        {"attachment_save", R"({"bytes":[1,256],"ext":"png"})",
         invalid("bytes", "attachment_save", "invalid value: integer `256`, expected u8")},
        {"attachment_save", R"({"bytes":[-1],"ext":"png"})",
         invalid("bytes", "attachment_save", "invalid value: integer `-1`, expected u8")},
        {"attachment_save", R"({"bytes":[1.5],"ext":"png"})",
         invalid("bytes", "attachment_save", "invalid type: floating point `1.5`, expected u8")},
        {"attachment_save", R"({"bytes":[2,1.0],"ext":"png"})",
         invalid("bytes", "attachment_save", "invalid type: floating point `1.0`, expected u8")},
        {"attachment_save", R"({"bytes":[1e0],"ext":"png"})",
         invalid("bytes", "attachment_save", "invalid type: floating point `1.0`, expected u8")},
        {"attachment_save", R"({"bytes":["1"],"ext":"png"})",
         invalid("bytes", "attachment_save", "invalid type: string \"1\", expected u8")},
        {"attachment_save", R"({"bytes":[[1]],"ext":"png"})",
         invalid("bytes", "attachment_save", "invalid type: sequence, expected u8")},
        {"attachment_save", R"({"bytes":"abc","ext":"png"})",
         invalid("bytes", "attachment_save", "invalid type: string \"abc\", expected a sequence")},
        {"attachment_save", R"({"bytes":[1,2]})", missing("ext", "attachment_save")},
        // A string that is not valid Unicode is charged to its own key, wherever it sits in the value.
        {"note_save", R"({"path":"Work/plan.md","content":"a\ud800"})",
         invalid("content", "note_save", "lone leading surrogate in hex escape")},
        {"note_save", R"({"content":"\udc00\ud83d\ude00","path":"Work/plan.md"})",
         invalid("content", "note_save", "lone leading surrogate in hex escape")},
        {"note_save", R"({"path":"Work/\ud800.md","content":"x"})",
         invalid("path", "note_save", "lone leading surrogate in hex escape")},
        {"note_save", R"({"path":"Work/plan.md","c\u006fntent":["\\\"",{"k\ud800":"\ud800"}]})",
         invalid("content", "note_save", "lone leading surrogate in hex escape")},
        {"settings_set", R"({"profile":{"vaultPath":"\udfff","theme":"t","editorFontSize":1,"logLevel":"info"}})",
         invalid("profile", "settings_set", "lone leading surrogate in hex escape")},
    };
    // Snapshots taken after setup, so only changes made by the rejected calls would show.
    const auto before = vault_files();
    const std::string profile_before = read_file(config_dir() / "profile.json");
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, c.args), err(c.message)) << c.command << " " << c.args;
    }
    EXPECT_EQ(vault_files(), before);
    EXPECT_EQ(read_file(config_dir() / "profile.json"), profile_before);
    EXPECT_TRUE(app.events_named("vault-changed").empty());
    // A rejected settings_set or plugin_list must not rebuild the menu.
    EXPECT_EQ(app.menus_built(), 0);
}

TEST_F(CommandsTest, EscapedSurrogatePairsAreText) {
    const Answer answer = call("render_markdown", R"({"content":"\ud83d\ude00 \\ud800"})");
    EXPECT_TRUE(answer.resolved) << answer.text;
    // The reply is itself JSON, so the literal backslash appears doubled in answer.text.
    EXPECT_NE(answer.text.find("\xF0\x9F\x98\x80 \\\\ud800"), std::string::npos) << answer.text;
}

TEST_F(CommandsTest, UnknownNamesAreLeftToTheShell) {
    // Names match exactly, case and trailing space included; an unknown name gets no answer from
    // the handler.
    for (const char* name : {"Note_list", "note_list ", "nope", ""}) {
        bool handled = true;
        const int id = start(name, "{}", &handled);
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(app.answered(id)) << name;
    }
}

TEST_F(CommandsTest, RepliesAreCompactWithMembersInOrder) {
    // plan.md has no updated field in its frontmatter, yet its meta shows today's local date in
    // %Y-%m-%d form.
    const std::string today = platform::format_local_time("%Y-%m-%d");
    // Member order here (path, name, category, title, tags, updated) is the order each reply must
    // keep, since whole strings are compared.
    const std::string plan_meta =
        R"({"path":"Work/plan.md","name":"plan","category":"Work","title":"Plan","tags":["a"],"updated":")" + today +
        R"("})";
    // An empty note gives empty html and an empty frontmatter object; frontmatter members keep
    // their source order, and YAML numbers become JSON numbers.
    EXPECT_EQ(call("render_markdown", R"({"content":""})"), ok(R"({"html":"","frontmatter":{}})"));
    EXPECT_EQ(call("render_markdown", R"({"content":"---\ntitle: T\nzeta: 1\n---\n*x*\n"})"),
              ok(R"({"html":"<p><em>x</em></p>\n","frontmatter":{"title":"T","zeta":1}})"));
    EXPECT_EQ(
        call("note_read", R"({"path":"Work/plan.md"})"),
        ok(R"({"raw":"---\ntitle: Plan\ntags:\n- a\n---\nbody of the plan\n","html":"<p>body of the plan</p>\n","frontmatter":{"title":"Plan","tags":["a"]},"meta":)" +
           plan_meta + "}"));
    EXPECT_EQ(call("note_read", R"({"path":"Work/none.md"})").resolved, false);
    // settings_get echoes the profile saved in SetUp: the defaults, with vaultPath set to the test
    // vault.
    EXPECT_EQ(call("settings_get"),
              ok(R"({"vaultPath":")" + vault_dir().string() +
                 R"(","theme":"fluent-blue","editorFontSize":14,"logLevel":"info","themeMode":"system"})"));
    // A query of only spaces returns no hits rather than matching everything.
    EXPECT_EQ(call("search_query", R"({"q":"   "})"), ok("[]"));
    Answer hits = call("search_query", R"({"q":"plan"})");
    EXPECT_TRUE(hits.text.starts_with(R"([{"note":)" + plan_meta + R"(,"score":)")) << hits.text;
    Answer list = call("note_list");
    // Listing order is not pinned here: the list either starts with Welcome.md or contains plan's
    // meta somewhere.
    EXPECT_TRUE(list.text.starts_with(R"([{"path":"Welcome.md")") || list.text.find(plan_meta) != std::string::npos)
        << list.text;
    // refresh false returns the plugins found by open_vault; dir is the plugin's folder under the
    // vault.
    EXPECT_EQ(call("plugin_list", R"({"refresh":false})"),
              ok(R"([{"name":"echo","description":"","version":"","entrypoint":"run.sh","args":[],"dir":")" +
                 (vault_dir() / "_plugins" / "echo").string() + R"("}])"));
    EXPECT_TRUE(call("highlight_css").text.starts_with(R"({"light":")"));
    Answer history = call("log_history");
    EXPECT_TRUE(history.text.starts_with(R"([{"ts":")")) << history.text.substr(0, 80);
    EXPECT_NE(history.text.find(R"(","level":")"), std::string::npos);
}

TEST_F(CommandsTest, IndexFollowsEveryNoteChange) {
    // A save replaces the path's index document instead of adding one, so the count stays 1 and
    // the new words are searchable.
    EXPECT_EQ(call("note_save", R"({"path":"Work/plan.md","content":"new words"})").resolved, true);
    EXPECT_EQ(docs_for("Work/plan.md"), 1u);
    EXPECT_NE(call("search_query", R"({"q":"words"})").text, "[]");

    // note_save only overwrites an existing note; a missing path is refused, and no document is
    // made for it.
    EXPECT_EQ(call("note_save", R"({"path":"Work/gone.md","content":"x"})"), err("note not found: Work/gone.md"));
    EXPECT_EQ(docs_for("Work/gone.md"), 0u);

    // A document left behind by a file removed outside the program.
    {
        std::lock_guard lock(state.index_mutex);
        // The planted document has no file; note_create must replace it rather than add a second
        // Fresh.md document.
        index_add(state.index, stale_note("Fresh.md"));
    }
    EXPECT_TRUE(call("note_create", R"({"name":"Fresh","category":""})").resolved);
    EXPECT_EQ(docs_for("Fresh.md"), 1u);

    // Renaming to the same name and category keeps exactly one document.
    EXPECT_TRUE(call("note_rename", R"({"path":"Work/plan.md","newName":"plan","newCategory":"Work"})").resolved);
    EXPECT_EQ(docs_for("Work/plan.md"), 1u);
    Answer moved = call("note_rename", R"({"path":"Work/plan.md","newName":"done","newCategory":"Archive"})");
    EXPECT_TRUE(moved.text.starts_with(R"({"path":"Archive/done.md")")) << moved.text;
    EXPECT_EQ(docs_for("Work/plan.md"), 0u);
    EXPECT_EQ(docs_for("Archive/done.md"), 1u);

    // note_delete answers JSON null and removes both the file and its document.
    EXPECT_EQ(call("note_delete", R"({"path":"Archive/done.md"})"), ok("null"));
    EXPECT_EQ(docs_for("Archive/done.md"), 0u);
    EXPECT_FALSE(fs::exists(vault_dir() / "Archive" / "done.md"));

    // A failed delete keeps the document; a refresh brings index and disk together.
    {
        std::lock_guard lock(state.index_mutex);
        index_add(state.index, stale_note("Ghost.md"));
    }
    // Deleting a path with no file fails and keeps the planted document. vault_refresh then
    // rebuilds the index from disk, where Fresh.md is the only note left, hence the count of 1.
    EXPECT_FALSE(call("note_delete", R"({"path":"Ghost.md"})").resolved);
    EXPECT_EQ(docs_for("Ghost.md"), 1u);
    std::vector<LogEntry> records = records_during([&] { EXPECT_TRUE(call("vault_refresh").resolved); });
    EXPECT_EQ(docs_for("Ghost.md"), 0u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "refreshed: 1 note(s)");
}

// The window is the user's own tool: it follows a link out of the vault, as the command line does. A name
// that is not UTF-8 is left out of its list and its search, as of every listing.
TEST_F(CommandsTest, ListAndSearchFollowLinksButLeaveOutNamesNoPathReaches) {
    // A name with a byte that is not valid UTF-8, and a link pointing to a file outside the vault;
    // after the refresh the link is listed by its own path and the badly named file is dropped.
    write_file(vault_dir() / "caf\xFF.md", "findme in bad bytes");
    write_file(dir.path() / "elsewhere.md", "findme outside");
    fs::create_symlink(dir.path() / "elsewhere.md", vault_dir() / "out.md");
    ASSERT_TRUE(call("vault_refresh").resolved);
    // The list and the search are checked alike; "caf" would appear if the badly named file came
    // through in any form.
    for (const Answer& answer : {call("note_list"), call("search_query", R"({"q":"findme"})")}) {
        EXPECT_NE(answer.text.find(R"("path":"out.md")"), std::string::npos) << answer.text;
        EXPECT_EQ(answer.text.find("caf"), std::string::npos) << answer.text;
    }
}

TEST_F(CommandsTest, SaveWithTheDiskDigestWritesOnlyOverThatText) {
    // diskSha256 is the digest of the text the page last saw; the save goes through only when it
    // equals the digest of what is on disk now.
    const fs::path plan = vault_dir() / "Work" / "plan.md";
    const std::string opened = read_file(plan);
    write_file(plan, "another program's words\n");
    const std::string args = R"({"path":"Work/plan.md","content":"mine","diskSha256":")" + sha256_hex(opened) + "\"}";
    // The stale digest leaves the other program's text in place and puts nothing new into the
    // index.
    EXPECT_EQ(call("note_save", args), err("note changed on disk: Work/plan.md"));
    EXPECT_EQ(read_file(plan), "another program's words\n");
    EXPECT_EQ(call("search_query", R"({"q":"mine"})").text, "[]");

    const std::string now =
        R"({"path":"Work/plan.md","content":"mine","diskSha256":")" + sha256_hex("another program's words\n") + "\"}";
    EXPECT_TRUE(call("note_save", now).resolved);
    EXPECT_EQ(read_file(plan), "mine");
    EXPECT_EQ(docs_for("Work/plan.md"), 1u);

    // note_digest accepts a backslash path and answers the digest as a JSON string.
    EXPECT_EQ(call("note_digest", R"({"path":"Work\\plan.md"})"), ok("\"" + sha256_hex("mine") + "\""));

    // Gone while open: the empty digest writes it back, and the index has it again.
    fs::remove(plan);
    // A missing file has digest null; a non-empty digest for it is refused as not found, while an
    // empty one recreates the file and reindexes it.
    EXPECT_EQ(call("note_digest", R"({"path":"Work/plan.md"})"), ok("null"));
    EXPECT_EQ(call("note_save", R"({"path":"Work/plan.md","content":"back","diskSha256":"0"})"),
              err("note not found: Work/plan.md"));
    EXPECT_TRUE(call("note_save", R"({"path":"Work/plan.md","content":"back","diskSha256":""})").resolved);
    EXPECT_EQ(read_file(plan), "back");
    EXPECT_EQ(docs_for("Work/plan.md"), 1u);
    // When present, the digest must be a JSON string.
    EXPECT_EQ(call("note_save", R"({"path":"Work/plan.md","content":"x","diskSha256":5})"),
              err(invalid("diskSha256", "note_save", "invalid type: integer `5`, expected a string")));
}

// As the window's start keeps it: the listing made on its one read of the vault, with that read's scan.
void keep_the_starts_listing(const fs::path& root) {
    // BodiesPass collects note bodies through the visitor during one scan_vault; take returns
    // those notes, and their metas become the kept listing together with the scan.
    BodiesPass pass;
    const NoteVisitor visitor = pass.visitor();
    NoteScan scan = scan_vault(root, &visitor);
    std::vector<NoteMeta> notes;
    for (NoteWithBody& note : pass.take(scan)) notes.push_back(std::move(note.meta));
    keep_start_listing(std::move(scan), std::move(notes));
}

TEST_F(CommandsTest, TheFirstListIsTheStartsReadWhileTheIndexHoldsJustThat) {
    write_file(vault_dir() / "bad.md", "\xFF");
    open_vault(vault_dir());
    keep_the_starts_listing(vault_dir());
    // Built from a fresh listing before Later.md exists, so it equals what keep_start_listing
    // holds.
    const std::string at_start = note_list_json_compact(list_vault_notes(vault_dir()));
    // Written after the start's read: the first list, which that read made, has it not; every later one has.
    write_file(vault_dir() / "Later.md", "later");
    // The first note_list answers from the kept listing and logs that scan's unreadable-note
    // warning as its one record; the next call reads the disk and sees Later.md.
    std::vector<LogEntry> records = records_during([&] { EXPECT_EQ(call("note_list"), ok(at_start)); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "unreadable note: " + (vault_dir() / "bad.md").string());
    EXPECT_NE(call("note_list").text.find("\"Later.md\""), std::string::npos);

    // A change made through the program between the start and the first list: that list reads the disk.
    open_vault(vault_dir());
    keep_the_starts_listing(vault_dir());
    // Creating a note after the start makes the kept listing out of date, so the first list must
    // read the disk and include Fresh.md.
    EXPECT_TRUE(call("note_create", R"({"name":"Fresh","category":""})").resolved);
    EXPECT_NE(call("note_list").text.find("\"Fresh.md\""), std::string::npos);
}

TEST_F(CommandsTest, SettingsSetAppliesTheNewVault) {
    const fs::path fresh = dir.path() / "fresh";
    // zz exists only in the old vault, so it must not reach the menu after the switch.
    add_plugin("zz", "#!/bin/sh\n");  // in the old vault only
    std::vector<LogEntry> records;
    records = records_during([&] {
        // The profile comes as a four-element array; themeMode is absent and is saved as "system".
        EXPECT_EQ(call("settings_set", R"({"profile":[")" + fresh.string() + R"(","dark",16,"warn"]})"), ok("null"));
    });
    EXPECT_EQ(state.vault, fresh);
    EXPECT_EQ(read_file(config_dir() / "profile.json"), "{\n  \"vaultPath\": \"" + fresh.string() +
                                                            "\",\n  \"theme\": \"dark\",\n  \"editorFontSize\": 16,\n  "
                                                            "\"logLevel\": \"warn\",\n  \"themeMode\": \"system\"\n}");
    // The fresh vault had no notes, so vault_init seeded Welcome.md before the index was built,
    // and nothing from the old vault remains.
    EXPECT_EQ(docs_for("Welcome.md"), 1u);  // seeded before the scan
    EXPECT_EQ(docs_for("Work/plan.md"), 0u);
    EXPECT_EQ(app.menus_built(), 1);
    // The menu must carry the first plugin of the new state, or none when discovery found none.
    EXPECT_EQ(app.menu_plugins(),
              state.plugins.empty() ? std::vector<std::string>{} : std::vector<std::string>{state.plugins[0].name});
    // The app's allowed paths are replaced by the new root alone.
    EXPECT_EQ(app.allowed, std::vector<fs::path>{fresh});
    EXPECT_EQ(app.events_named("vault-changed"), std::vector<std::string>{"null"});
    ASSERT_FALSE(records.empty());
    // The profile-saved record is the last one, so it is logged after the vault switch.
    EXPECT_EQ(records.back().message, "profile saved");
    EXPECT_EQ(records.back().source, "settings");
}

TEST_F(CommandsTest, SettingsSetWithAVaultThatCannotOpenKeepsTheOldState) {
    write_file(dir.path() / "a-file", "x");
    // A path below a regular file cannot be created, so vault_init fails for it.
    const std::string bad = (dir.path() / "a-file" / "vault").string();
    const auto old_index = state.index.size();
    std::vector<LogEntry> records = records_during([&] {
        Answer answer = call("settings_set", R"({"profile":{"vaultPath":")" + bad +
                                                 R"(","theme":"t","editorFontSize":12,"logLevel":"info"}})");
        EXPECT_FALSE(answer.resolved);
        EXPECT_FALSE(answer.text.empty());
    });
    // Nothing is logged, yet the profile on disk already holds the bad path, while state, index
    // and menu stay on the old vault and only the answer is journaled.
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(profile_load().vaultPath, bad);
    EXPECT_EQ(state.vault, vault_dir());
    EXPECT_EQ(state.index.size(), old_index);
    EXPECT_EQ(app.menus_built(), 0);
    EXPECT_TRUE(app.journal().size() == 1);  // the answer alone: no event
    // open_vault_folder takes the path from the saved profile, which now names a folder that does
    // not exist.
    EXPECT_EQ(call("open_vault_folder"), err("Vault directory does not exist or has not been configured yet."));
}

TEST_F(CommandsTest, OpenVaultFolderTakesTheProfilePathAsWritten) {
    // A stand-in opener on PATH that notes what it was asked to open.
    const fs::path bin = dir.path() / "bin";
    // The script writes its first argument to a file, so the test sees the path handed to
    // xdg-open.
    write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > \"" + (dir.path() / "opened").string() + "\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // With bin first on PATH, this script is found before any system opener; ScopedEnv restores
    // PATH when the test ends.
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(call("open_vault_folder"), ok("null"));
    // The opener may run after the answer arrives, so the test polls up to 200 times, 10 ms apart,
    // for its output.
    for (int i = 0; i < 200 && !fs::exists(dir.path() / "opened"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(dir.path() / "opened"), vault_dir().string() + "\n");

    Profile profile = profile_load();
    // "~/TaveloVault" exists under HOME, yet the command refuses it, so the profile's path is used
    // as written with no "~" expansion.
    profile.vaultPath = "~/TaveloVault";
    fs::create_directories(dir.path() / "home" / "TaveloVault");
    ASSERT_TRUE(profile_save(profile));
    EXPECT_EQ(call("open_vault_folder"), err("Vault directory does not exist or has not been configured yet."));
}

TEST_F(CommandsTest, AttachmentsAreStoredByteForByte) {
    // Bytes come as a JSON array of integers; the reply is a quoted relative path under
    // _attachements whose name begins with "img-".
    Answer saved = call("attachment_save", R"({"bytes":[0,137,80,255],"ext":"png"})");
    ASSERT_TRUE(saved.resolved) << saved.text;
    ASSERT_TRUE(saved.text.starts_with("\"_attachements/img-")) << saved.text;
    // Strips the quotes of the JSON string to get the relative path.
    const std::string rel = saved.text.substr(1, saved.text.size() - 2);
    EXPECT_EQ(read_file(vault_dir() / rel), std::string("\x00\x89\x50\xff", 4));

    // An empty byte array still creates a zero-length file.
    Answer empty = call("attachment_save", R"({"bytes":[],"ext":"gif"})");
    ASSERT_TRUE(empty.resolved) << empty.text;
    EXPECT_EQ(fs::file_size(vault_dir() / empty.text.substr(1, empty.text.size() - 2)), 0u);

    // Only some extensions are accepted; "exe" is refused with the extension quoted.
    EXPECT_EQ(call("attachment_save", R"({"bytes":[1],"ext":"exe"})"), err("unsupported attachment type: exe"));

    // The page's form: the same bytes as base64 text.
    Answer from_text = call("attachment_save", R"({"base64":"AIlQ/w==","ext":"jpg"})");
    ASSERT_TRUE(from_text.resolved) << from_text.text;
    EXPECT_TRUE(from_text.text.ends_with(".jpg\"")) << from_text.text;
    EXPECT_EQ(read_file(vault_dir() / from_text.text.substr(1, from_text.text.size() - 2)),
              std::string("\x00\x89\x50\xff", 4));
    const auto before = vault_files();
    // Each damaged value (short padding, a character outside the alphabet, padding inside the
    // text, a number) is refused under the base64 key, and no file is written.
    for (const char* damaged : {R"({"base64":"AIlQ/w=","ext":"png"})", R"({"base64":"AI*Q/w==","ext":"png"})",
                                R"({"base64":"AIlQ=w==","ext":"png"})", R"({"base64":7,"ext":"png"})"}) {
        Answer refused = call("attachment_save", damaged);
        EXPECT_FALSE(refused.resolved) << damaged;
        EXPECT_TRUE(refused.text.starts_with("invalid args `base64` for command `attachment_save`: ")) << refused.text;
    }
    EXPECT_EQ(vault_files(), before);
}

TEST_F(CommandsTest, AppQuitAnswersThenEndsTheProgramWithStatus0) {
    // app_quit answers first and then asks the app to exit with status 0, so the answer is the
    // journal's second-to-last entry.
    EXPECT_EQ(call("app_quit"), ok("null"));
    const std::vector<std::string> journal = app.journal();
    ASSERT_GE(journal.size(), 2u);
    EXPECT_TRUE(journal[journal.size() - 2].starts_with("answer ")) << journal[journal.size() - 2];
    EXPECT_EQ(journal.back(), "exit 0");
}

TEST_F(CommandsTest, ClipboardPicturesOfKeptTypesAreStoredAsTheyCame) {
    const struct {
        const char* type;
        const char* ext;
    } rows[] = {{"image/png", ".png"}, {"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/webp", ".webp"},
                {"image/bmp", ".bmp"}};
    // Each type's bytes are its name plus raw bytes, so any re-encoding would change them; the
    // handler must save them unchanged with the listed extension.
    for (const auto& row : rows) {
        // Bytes that no decoder would take unchanged: only a store as they came keeps them.
        const std::string bytes = std::string(row.type) + std::string("\x00\xff\r\n", 4);
        app.clipboard = shell::ClipboardImage{row.type, bytes, {}};
        Answer saved = call("clipboard_image_save");
        ASSERT_TRUE(saved.resolved) << row.type << ": " << saved.text;
        const std::string rel = saved.text.substr(1, saved.text.size() - 2);
        EXPECT_TRUE(rel.ends_with(row.ext)) << rel;
        EXPECT_EQ(read_file(vault_dir() / rel), bytes) << row.type;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // names are made of the time
    }
    // What is not among these is asked for as pixels; among them, the original forms of animated pictures
    // come before the forms pixel converters write, and PNG before its lossy and bulky siblings.
    EXPECT_EQ(app.clipboard_kept_types,
              (std::vector<std::string>{"image/gif", "image/webp", "image/png", "image/jpeg", "image/bmp"}));
}

// The chunk types of a PNG file in order, after checking its signature.
std::vector<std::string> png_chunks(const std::string& png) {
    std::vector<std::string> types;
    // Returns no chunks when the signature does not match.
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return types;
    // Each chunk has 4 length bytes, 4 type bytes, its data and a 4-byte CRC, hence the step of 12
    // plus length; the loop stops once fewer than 12 bytes remain.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
        // The length is big-endian; bytes 00 00 00 0D give 13, the size of IHDR's data.
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        types.push_back(png.substr(at + 4, 4));
        at += 12 + length;
    }
    return types;
}

TEST_F(CommandsTest, ClipboardImageIsStoredAsPlainPng) {
    // With nothing on the clipboard, the command answers null and logs one warning from the
    // clipboard source.
    std::vector<LogEntry> records = records_during([&] { EXPECT_EQ(call("clipboard_image_save"), ok("null")); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "warn");
    EXPECT_EQ(records[0].source, "clipboard");
    EXPECT_EQ(records[0].message,
              "failed to get image from clipboard: The clipboard contents were not available in "
              "the requested format or the clipboard is empty.");

    // Three by two pixels of four RGBA bytes each make 24 bytes, with varied alpha, so the decode
    // below checks every channel.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                              9,   8, 7, 6,   1, 2,   3, 4,   5, 6, 7,   8};
    app.clipboard = shell::ClipboardImage{"", "", shell::RgbaImage{3, 2, pixels}};
    Answer saved = call("clipboard_image_save");
    ASSERT_TRUE(saved.resolved) << saved.text;
    const std::string png = read_file(vault_dir() / saved.text.substr(1, saved.text.size() - 2));
    EXPECT_EQ(png_chunks(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Offset 24 is IHDR's bit depth: 8 signature bytes, 8 bytes of chunk length and type, then 4
    // each for width and height.
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type: truecolour with alpha

    // libpng's simplified read API decodes the file back to RGBA for comparison with the input
    // pixels.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(decoded, pixels);

    // A pixel buffer shorter than width × height × 4 bytes is refused.
    app.clipboard = shell::ClipboardImage{"", "", shell::RgbaImage{3, 2, {1, 2, 3}}};
    EXPECT_FALSE(call("clipboard_image_save").resolved);
}

TEST_F(CommandsTest, PluginRunSendsEveryLineBeforeItsEndAndAnswer) {
    // The echo plugin prints two lines to stdout and one to stderr.
    const int id = start("plugin_run", R"({"name":"echo","note":"Work/plan.md"})");
    std::optional<Answer> answer = app.wait_answer(id);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->resolved) << answer->text;
    EXPECT_TRUE(answer->text.starts_with(R"({"code":0,"durationMs":)")) << answer->text;
    std::vector<std::string> journal = app.journal();
    // Log records come as log-entry events only once the window has set the logger's sink.
    ASSERT_EQ(journal.size(), 5u);
    std::vector<std::string> outputs(journal.begin(), journal.begin() + 3);
    // stdout and stderr are read separately, so their interleaving is not fixed; sorting compares
    // the three events as a set.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs,
              (std::vector<std::string>{R"(event plugin-output {"line":"one","plugin":"echo","stream":"stdout"})",
                                        R"(event plugin-output {"line":"oops","plugin":"echo","stream":"stderr"})",
                                        R"(event plugin-output {"line":"two","plugin":"echo","stream":"stdout"})"}));
    EXPECT_EQ(journal[3], "event vault-changed null");
    EXPECT_EQ(journal[4], "answer " + std::to_string(id) + ": ok " + answer->text);

    struct Case {
        const char* args;
        std::string message;
    };
    // Plugin names match case-sensitively, and note paths follow resolve_note_path's rules and are
    // quoted back.
    for (const Case& c : std::vector<Case>{{R"({"name":"Echo"})", "plugin not found: Echo"},
                                           {R"({"name":"echo","note":"../x.md"})", "invalid note path: ../x.md"},
                                           {R"({"name":"echo","note":"/etc/x.md"})", "invalid note path: /etc/x.md"}}) {
        EXPECT_EQ(call("plugin_run", c.args), err(c.message)) << c.args;
    }
    // Five entries from the run plus three rejections.
    EXPECT_EQ(app.journal().size(), 8u);  // three answers, no event

    fs::remove(vault_dir() / "_plugins" / "echo" / "run.sh");
    // With its entrypoint gone the run cannot start, and no second vault-changed event follows.
    Answer missing_entry = call("plugin_run", R"({"name":"echo","note":null})");
    EXPECT_TRUE(missing_entry.text.starts_with("cannot start ")) << missing_entry.text;
    EXPECT_TRUE(app.events_named("vault-changed").size() == 1);
}

TEST_F(CommandsTest, AFloodingPluginIsHeldBackNotBuffered) {
    // The script prints 10000 lines while the main loop is paused, so the run's output has to be
    // held back rather than queued without limit.
    add_plugin("flood", "#!/bin/sh\ni=0\nwhile [ $i -lt 10000 ]; do echo line$i; i=$((i+1)); done\n");
    open_vault(vault_dir());
    app.pause_main(true);
    const int id = start("plugin_run", R"({"name":"flood"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(app.answered(id));
    // Posted work waiting for the paused loop must stay within 4096 items.
    EXPECT_LE(app.posted_waiting(), 4096u);
    app.pause_main(false);
    std::optional<Answer> answer = app.wait_answer(id);
    ASSERT_TRUE(answer && answer->resolved);
    std::vector<std::string> lines = app.events_named("plugin-output");
    // Once resumed, every line arrives in order, and vault-changed comes right after the 10000
    // output events, at journal index 10000.
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines[9999], R"({"line":"line9999","plugin":"flood","stream":"stdout"})");
    EXPECT_EQ(app.journal().at(10000), "event vault-changed null");
}

TEST_F(CommandsTest, PreviewRendersOffTheMainThread) {
    // A preview of many code lines: the call returns at once, and the answer comes from a worker.
    std::string content = "```cpp\n";
    // 200 lines of C++ in a fenced block make the render long enough that the answer is expected
    // only after start returns.
    for (int i = 0; i < 200; ++i) content += "template <class T> auto f(T x) -> decltype(x + 1) { return x + 1; }\n";
    content += "```\n";
    const int id = start("render_markdown", json_compact(nlohmann::json{{"content", content}}));
    EXPECT_FALSE(app.answered(id));
    std::optional<Answer> answer = app.wait_answer(id);
    ASSERT_TRUE(answer && answer->resolved);
    // The class names show the block was highlighted as cpp.
    EXPECT_NE(answer->text.find("hl-source hl-cpp"), std::string::npos);
}

TEST_F(CommandsTest, CommandsWaitWhileTheFolderPickerIsOpen) {
    // While a folder picker is open, later known commands queue behind it, even ones unrelated to
    // the vault; an unknown name is still refused at once.
    const int picked = start("pick_vault_directory", "{}");
    ASSERT_TRUE(app.picker_open());
    const int listed = start("note_list", "{}");
    const int again = start("pick_vault_directory", "{}");
    const int css = start("highlight_css", "{}");
    bool handled = true;
    start("no_such_command", "{}", &handled);
    EXPECT_FALSE(handled);
    EXPECT_FALSE(app.answered(listed));

    // A file URL becomes a plain path with its percent escapes decoded.
    app.close_picker("file:///srv/my%20notes");
    EXPECT_EQ(app.wait_answer(picked), ok(R"("/srv/my notes")"));
    ASSERT_TRUE(app.wait_answer(listed));
    // The second picker opened from the queue; the call behind it waits for that one.
    ASSERT_TRUE(app.picker_open());
    EXPECT_FALSE(app.answered(css));
    app.close_picker(std::nullopt);
    EXPECT_EQ(app.wait_answer(again), ok("null"));
    EXPECT_TRUE(app.wait_answer(css)->resolved);

    // Only a file URL without a host, or a plain path, yields a path; other locations answer null.
    const std::vector<std::pair<std::string, std::string>> chosen = {
        {"smb://server/share", "null"}, {"file://otherhost/x", "null"}, {"/plain/path", R"("/plain/path")"}};
    for (const auto& [location, reply] : chosen) {
        const int id = start("pick_vault_directory", "{}");
        app.close_picker(location);
        EXPECT_EQ(app.wait_answer(id), ok(reply)) << location;
    }
}

TEST_F(CommandsTest, AThrowingLibraryAnswersWithARejection) {
    // menu_throws makes building the menu throw; the handler catches it and rejects with "internal
    // error: " and the exception text.
    app.menu_throws = true;
    Answer answer = call("plugin_list", R"({"refresh":true})");
    EXPECT_EQ(answer, err("internal error: menu exploded"));
}

TEST_F(CommandsTest, ConcurrentCommandsFollowTheLockRule) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    // What the import worker does: vault, then the index inside it.
    threads.emplace_back([&] {
        write_file(dir.path() / "outside.md", "imported text");
        for (int i = 0; i < 10; ++i) {
            // The import thread locks vault_mutex and then index_mutex inside it; handlers taking
            // both must keep the same order.
            std::lock_guard vault_lock(state.vault_mutex);
            // Each round copies outside.md into the vault; a failure is only flagged through the
            // atomic and checked after the join.
            Result<std::vector<std::string>> copied = import_files(state.vault, {dir.path() / "outside.md"});
            if (!copied) failed = true;
            std::lock_guard index_lock(state.index_mutex);
            state.index = index_build(list_notes_with_bodies(state.vault));
        }
    });
    // Each thread walks the mix from a different start, so different commands overlap.
    const std::vector<std::pair<const char*, const char*>> mix = {
        {"note_save", R"({"path":"Work/plan.md","content":"busy"})"},
        {"note_read", R"({"path":"Work/plan.md"})"},
        {"search_query", R"({"q":"busy"})"},
        {"vault_refresh", "{}"},
        {"plugin_list", R"({"refresh":true})"},
        {"plugin_run", R"({"name":"echo"})"},
        {"note_list", "{}"},
    };
    std::mutex ids_mutex;
    std::vector<int> ids;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 14; ++i) {
                const auto& [command, args] = mix[(t + i) % mix.size()];
                // next_id is shared by four threads, so it is read and incremented under
                // ids_mutex.
                const int id = [&] {
                    std::lock_guard lock(ids_mutex);
                    return next_id++;
                }();
                invoke_handler(app, state, command, args, app.reply(id));
                std::lock_guard lock(ids_mutex);
                ids.push_back(id);
            }
        });
    }
    // Joining only ensures every call was started; workers may still be answering, so each id is
    // waited on below.
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(failed);
    for (int id : ids) {
        std::optional<Answer> answer = app.wait_answer(id);
        ASSERT_TRUE(answer) << "call " << id << " never answered";
        EXPECT_TRUE(answer->resolved) << answer->text;
    }
}

}  // namespace

namespace {

// Every entry of the vault, folders included, to show that a call moved nothing.
std::vector<std::string> vault_entries(const fs::path& root) {
    std::vector<std::string> entries;
    // Folders are included and the list is sorted, so two snapshots are equal only when nothing
    // was added, removed or renamed.
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry.path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(CommandsTest, APathNamingAFolderIsRefusedByEveryNoteCommand) {
    write_file(vault_dir() / "_attachements" / "img-1.png", "png");
    struct Case {
        const char* command;
        std::string args;
        const char* path;
    };
    // Every note command refuses a path naming a folder, with or without a trailing slash and with
    // or without a digest, and quotes the path as passed.
    const std::vector<Case> cases = {
        {"note_delete", R"({"path":"_attachements"})", "_attachements"},
        {"note_delete", R"({"path":"Work/"})", "Work/"},
        {"note_rename", R"({"path":"Work","newName":"Moved","newCategory":""})", "Work"},
        {"note_save", R"({"path":"Work","content":"x"})", "Work"},
        {"note_save", R"({"path":"Work","content":"x","diskSha256":""})", "Work"},
        {"note_save", R"({"path":"Work/","content":"x","diskSha256":"ab"})", "Work/"},
        {"note_digest", R"({"path":"Work"})", "Work"},
        {"note_read", R"({"path":"Work"})", "Work"},
        {"plugin_run", R"({"name":"echo","note":"_plugins"})", "_plugins"},
    };
    const auto before = vault_entries(vault_dir());
    for (const Case& c : cases) {
        // plugin_run refuses a folder note the same way, so no output event is sent.
        EXPECT_EQ(call(c.command, c.args), err(msg("not a note: {} is a folder", c.path))) << c.command << " " << c.args;
    }
    EXPECT_EQ(vault_entries(vault_dir()), before);
    EXPECT_EQ(docs_for("Work/plan.md"), 1u);
    EXPECT_TRUE(app.events_named("plugin-output").empty());
}

TEST_F(CommandsTest, TheIndexForgetsANoteByThePathTheLookupResolved) {
    // Extra notes so each rename and delete must drop exactly the right document.
    write_file(vault_dir() / "c.md", "cherry\n");
    write_file(vault_dir() / "Work" / "d.md", "damson\n");
    open_vault(vault_dir());
    // The document is removed under the resolved form Work/plan.md, not under the backslash text
    // passed.
    EXPECT_TRUE(call("note_rename", R"({"path":"Work\\plan.md","newName":"done","newCategory":"Archive"})").resolved);
    // A trailing slash on a file path still resolves to c.md.
    EXPECT_EQ(call("note_delete", R"({"path":"c.md/"})"), ok("null"));
    EXPECT_EQ(call("note_delete", R"({"path":"Work\\d.md"})"), ok("null"));
    EXPECT_FALSE(fs::exists(vault_dir() / "c.md"));
    EXPECT_FALSE(fs::exists(vault_dir() / "Work" / "d.md"));
    for (const char* gone : {"Work/plan.md", "c.md", "Work/d.md"}) EXPECT_EQ(docs_for(gone), 0u) << gone;
    EXPECT_EQ(docs_for("Archive/done.md"), 1u);
    EXPECT_EQ(call("search_query", R"({"q":"cherry"})"), ok("[]"));
    EXPECT_EQ(call("search_query", R"({"q":"damson"})"), ok("[]"));
}

TEST_F(CommandsTest, SettingsSetRefusesAVaultPathHoldingANul) {
    const std::string profile_before = read_file(config_dir() / "profile.json");
    const std::string other = (dir.path() / "other").string();
    Answer answer = call("settings_set", R"({"profile":{"vaultPath":")" + other +
                                             R"(\u0000x","theme":"t","editorFontSize":12,"logLevel":"info"}})");
    EXPECT_EQ(answer, err("invalid vaultPath: a folder path cannot hold a NUL character"));
    EXPECT_EQ(read_file(config_dir() / "profile.json"), profile_before);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(state.vault, vault_dir());
    EXPECT_EQ(app.menus_built(), 0);
    EXPECT_TRUE(app.events_named("vault-changed").empty());
}

// Log records as "log-entry" events into the journal of whichever stand-in is listening. The logger keeps
// its sink for the rest of the process, so the sink stays and only the listener comes and goes.
class JournalLogSink final : public LogEventSink {
public:
    // listener is loaded atomically, so the test can attach and detach the app while records
    // arrive from other threads.
    void emit_log_entry(const LogEntry& entry) override {
        if (StandInApp* app = listener.load()) app->emit("log-entry", json_compact(log_entry_to_json(entry)));
    }
    std::atomic<StandInApp*> listener{nullptr};
};

TEST_F(CommandsTest, EveryOutputLineOfAPluginRunComesBeforeItsFinishedRecord) {
    // Static because the logger keeps the sink past this test; the listener is set to app only for
    // the run and cleared afterwards.
    static JournalLogSink sink;
    log_set_app_handle(&sink);
    sink.listener = &app;
    // The main loop held back, as a busy page holds it: the lines wait there while the run ends.
    app.pause_main(true);
    const int id = start("plugin_run", R"({"name":"echo"})");
    // Gives the plugin time to finish while its lines still wait in the paused main loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    app.pause_main(false);
    std::optional<Answer> answer = app.wait_answer(id);
    sink.listener = nullptr;
    ASSERT_TRUE(answer && answer->resolved);
    std::vector<std::string> journal = app.journal();
    const auto finished = std::find_if(journal.begin(), journal.end(), [](const std::string& line) {
        return line.starts_with("event log-entry") && line.find("echo finished with code 0") != std::string::npos;
    });
    ASSERT_NE(finished, journal.end());
    // All three output lines must be journaled before the finished record.
    EXPECT_EQ(std::count_if(journal.begin(), finished,
                            [](const std::string& line) { return line.starts_with("event plugin-output"); }),
              3);
}

// The page edits such a note without a preview, so the program spends no time rendering one; the text itself
// comes whole. One byte less is still rendered.
TEST_F(CommandsTest, NoteReadRendersNoPreviewAboveOneMebibyte) {
    // The limit is 1048576 bytes; the sizes tried are exactly that and one byte more.
    const std::size_t limit = std::size_t{1} << 20;
    for (const std::size_t size : {limit, limit + 1}) {
        std::string text = "---\ntitle: Big\n---\n";
        // The frontmatter is 19 bytes, so size - 20 x's plus the final newline bring the text to
        // exactly size bytes.
        text += std::string(size - text.size() - 1, 'x') + "\n";
        ASSERT_EQ(text.size(), size);
        write_file(vault_dir() / "big.md", text);
        const Answer read = call("note_read", R"({"path":"big.md"})");
        ASSERT_TRUE(read.resolved) << read.text.substr(0, 200);
        const nlohmann::json reply = nlohmann::json::parse(read.text);
        EXPECT_EQ(reply["raw"], text) << size;
        // At the limit the x's render as one paragraph; above it html is empty, while raw and
        // frontmatter still come back whole.
        EXPECT_EQ(reply["html"], size > limit ? "" : "<p>" + std::string(size - 20, 'x') + "</p>\n") << size;
        EXPECT_EQ(reply["frontmatter"]["title"], "Big") << size;
    }
}

}  // namespace
