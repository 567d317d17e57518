#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "logger/logger.h"
#include "main/window_face.h"
#include "search/search.h"
#include "test_support/temp_dir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;

// Records what the window face asks of the window; the picker answers with `picked`.
class StandInHandle final : public shell::AppHandle {
public:
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::vector<shell::Menu>> menus;
    std::vector<int> exits;
    // nullopt makes the picker report a cancel; a vector, even an empty one, is handed over as the
    // pick.
    std::optional<std::vector<fs::path>> picked;
    int pickers_shown = 0;
    int close_requests = 0;

    std::mutex mutex;  // the import worker emits from its own thread

    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, std::move(payload));
    }
    // Emits and then runs `taken` at once, with no main thread that could hold it back.
    void emit_then(std::string_view event, std::string payload, std::function<void()> taken) override {
        emit(event, std::move(payload));
        if (taken) taken();
    }
    size_t event_count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
    // Keeps every menu set, in call order, so a test can compare successive builds.
    Result<void> set_menu(const std::vector<shell::Menu>& m) override {
        menus.push_back(m);
        return {};
    }
    Result<void> allow_asset_dir(const fs::path&) override { return {}; }
    void exit(int status) override { exits.push_back(status); }
    // Runs inline on the caller's thread, so handed-off work has finished when the call returns.
    void post(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> task) override { task(); }
    void pick_files(std::vector<shell::FileFilter>,
                    std::function<void(std::optional<std::vector<fs::path>>)> done) override {
        ++pickers_shown;
        // Answers synchronously with `picked` on whatever thread asked.
        done(picked);
    }
    void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void request_close() override { ++close_requests; }
    void read_clipboard_image(std::vector<std::string>,
                              std::function<void(Result<shell::ClipboardImage>)> done) override {
        done(fail("none"));
    }
};

// Flattens a menu to "id=label" strings, with "-" for separators, so a whole menu compares in one
// assertion.
std::vector<std::string> ids(const shell::Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) out.push_back(item.is_separator() ? "-" : item.id + "=" + item.label);
    return out;
}

// Builds once with no plugins and once with two, expecting File and About to be the same both
// times while only the middle menu grows.
TEST(AppMenu, PluginsFollowTheirRefreshItemAndSeparatorInListOrder) {
    StandInHandle app;
    build_app_menu(app, {});
    PluginMeta alpha, quit;
    alpha.name = "alpha";
    quit.name = "quit";
    build_app_menu(app, {alpha, quit});
    ASSERT_EQ(app.menus.size(), 2u);
    for (const auto& menus : app.menus) {
        ASSERT_EQ(menus.size(), 3u);
        EXPECT_EQ(menus[0].label, "File");
        EXPECT_EQ(ids(menus[0]),
                  (std::vector<std::string>{"new_note=New Note", "refresh=Refresh", "import=Import\u2026", "-",
                                            "settings=Settings\u2026", "-", "quit=Quit"}));
        EXPECT_EQ(menus[0].items.back().accelerator, "CmdOrCtrl+Q");
        EXPECT_EQ(menus[2].label, "About");
        EXPECT_EQ(ids(menus[2]), (std::vector<std::string>{"help=Help", "about=About Tavelo"}));
    }
    // With no plugins, the plugin menu still has its refresh item and separator.
    EXPECT_EQ(ids(app.menus[0][1]), (std::vector<std::string>{"plugins_refresh=Refresh Plugins", "-"}));
    // A plugin named "quit" gets the id "plugin:quit", apart from File's "quit".
    EXPECT_EQ(ids(app.menus[1][1]), (std::vector<std::string>{"plugins_refresh=Refresh Plugins", "-",
                                                              "plugin:alpha=alpha", "plugin:quit=quit"}));
}

TEST(MenuEvents, OnlyQuitAsksToCloseAndEveryOtherIdGoesToThePage) {
    StandInHandle app;
    AppState state;
    // Plugin ids that echo built-in ones, and plain ids other than quit, are all forwarded as
    // menu-action events with the id as a JSON string.
    for (const char* id : {"plugin:quit", "plugin:import", "new_note", "about"}) on_menu_event(app, state, id);
    EXPECT_EQ(app.close_requests, 0);
    // "plugin:import" must not open the picker; only the bare "import" id does that.
    EXPECT_EQ(app.pickers_shown, 0);
    ASSERT_EQ(app.events.size(), 4u);
    EXPECT_EQ(app.events[0], (std::pair<std::string, std::string>{"menu-action", "\"plugin:quit\""}));
    EXPECT_EQ(app.events[3].second, "\"about\"");
    // Quit is the window's close: the page, which may hold unsaved text, ends the program itself.
    on_menu_event(app, state, "quit");
    EXPECT_EQ(app.close_requests, 1);
    // No exit is recorded, because quit only requests a close.
    EXPECT_TRUE(app.exits.empty());
}

// Each test gets a fresh temp directory with an empty vault folder in it; source files are written
// beside the vault, not inside it.
struct ImportFixture : ::testing::Test {
    test_support::TempDir temp;
    StandInHandle app;
    AppState state;
    ImportFixture() {
        state.vault = temp.path() / "vault";
        fs::create_directories(state.vault);
    }
    // Parent folders are created first, so paths like "a/note.md" work; the absolute path is
    // returned for importing.
    fs::path write(const fs::path& rel, const std::string& text) {
        fs::create_directories((temp.path() / rel).parent_path());
        std::ofstream(temp.path() / rel) << text;
        return temp.path() / rel;
    }
};

TEST_F(ImportFixture, SameNamesFromTwoFoldersGetDistinctNotesAndOneIndexRebuild) {
    const auto first = write("a/note.md", "# first\nalpha");
    const auto second = write("b/note.md", "# second\nbeta");
    // Both files are named note.md, so the second lands as note-1.md; vault-changed is emitted
    // once, before one import-done that lists both.
    import_picked_files(app, state, std::vector<fs::path>{first, second});
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0], (std::pair<std::string, std::string>{"vault-changed", "null"}));
    EXPECT_EQ(app.events[1],
              (std::pair<std::string, std::string>{"import-done", R"({"count":2,"files":["note.md","note-1.md"]})"}));
    EXPECT_TRUE(fs::exists(state.vault / "note-1.md"));
    EXPECT_EQ(state.index.size(), 2u);
}

TEST_F(ImportFixture, CancelledOrEmptyPickLeavesTheIndexAndEventsAlone) {
    // The index starts empty; neither a cancel (nullopt) nor an empty pick may emit events or add
    // entries.
    state.index = index_build({});
    import_picked_files(app, state, std::nullopt);
    import_picked_files(app, state, std::vector<fs::path>{});
    EXPECT_TRUE(app.events.empty());
    EXPECT_TRUE(state.index.empty());
}

TEST_F(ImportFixture, EachFileIsTakenOrRefusedOnItsOwnAndWhatCameInIsListedAtOnce) {
    state.index = index_build({});
    const auto good = write("a/good.md", "text");
    // The explicit length 10 keeps the embedded NUL bytes that a plain literal would cut off; the
    // test expects these bytes to be refused as not UTF-8.
    const auto photo = write("a/photo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    // The name is valid UTF-8, but the content's lone \xe9 byte is not, so the file is refused on
    // its content alone.
    const auto latin1 = write("a/caf\xc3\xa9.txt", "caf\xe9 au lait");
    const auto last = write("a/last.md", "more");
    // Five paths in one call (good, bad, missing, bad, good); a refusal must not stop the files
    // after it.
    import_picked_files(app, state, std::vector<fs::path>{good, photo, temp.path() / "missing.md", latin1, last});
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0], (std::pair<std::string, std::string>{"vault-changed", "null"}));
    EXPECT_EQ(app.events[1].first, "import-done");
    // Failures are listed in input order by file name with a reason; count covers only the
    // imported files, 2 of 5 here.
    EXPECT_EQ(app.events[1].second,
              R"({"count":2,"failed":[)"
              R"({"file":"photo.png","reason":"the file is not valid UTF-8 text"},)"
              R"({"file":"missing.md","reason":"No such file or directory"},)"
              R"({"file":"café.txt","reason":"the file is not valid UTF-8 text"}],"files":["good.md","last.md"]})");
    EXPECT_EQ(state.index.size(), 2u);
    std::vector<std::string> in_vault;
    // Refused files must leave nothing behind in the vault.
    for (const auto& entry : fs::directory_iterator(state.vault)) in_vault.push_back(entry.path().filename());
    std::sort(in_vault.begin(), in_vault.end());
    EXPECT_EQ(in_vault, (std::vector<std::string>{"good.md", "last.md"}));

    std::vector<std::string> errors;
    // Filtering the log by the import source and the error level should leave one line per refused
    // file, in input order.
    for (const LogEntry& entry : log_history())
        if (entry.source == "import" && entry.level == "error") errors.push_back(entry.message);
    EXPECT_EQ(errors, (std::vector<std::string>{"import photo.png: the file is not valid UTF-8 text",
                                                "import missing.md: No such file or directory",
                                                "import caf\xc3\xa9.txt: the file is not valid UTF-8 text"}));
}

TEST_F(ImportFixture, AnImportOfOnlyRefusedFilesStillTellsThePage) {
    // With nothing imported, no vault-changed is emitted, yet import-done still reports the
    // failure with count 0.
    import_picked_files(app, state, std::vector<fs::path>{temp.path() / "missing.md"});
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0],
              (std::pair<std::string, std::string>{
                  "import-done", R"({"count":0,"failed":[{"file":"missing.md","reason":"No such file or directory"}],"files":[]})"}));
}

TEST_F(ImportFixture, ImportMenuItemShowsThePickerOffTheEventLoopAndImports) {
    app.picked = std::vector<fs::path>{write("x/one.md", "one")};
    // The bare import id opens the picker, and the pick is imported and reported as a direct
    // import would be.
    on_menu_event(app, state, "import");
    // The worker is detached; wait for its events rather than for the thread.
    for (int i = 0; i < 500 && app.event_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(app.pickers_shown, 1);
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[1].second, R"({"count":1,"files":["one.md"]})");
}

}  // namespace
}  // namespace tavelo
