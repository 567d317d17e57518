#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/json_write.h"
#include "logger/logger.h"
#include "main/window_face.h"
#include "search/search.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

using shell::Menu;
using shell::MenuItem;

std::vector<Menu> app_menus(const std::vector<std::string>& plugin_names) {
    Menu file{"File",
              {{"new_note", "New Note", ""},
               {"refresh", "Refresh", ""},
               {"import", "Import\u2026", ""},
               MenuItem::separator(),
               {"settings", "Settings\u2026", ""},
               MenuItem::separator(),
               {"quit", "Quit", "CmdOrCtrl+Q"}}};
    Menu plugins{"Plugins", {{"plugins_refresh", "Refresh Plugins", ""}, MenuItem::separator()}};
    for (const std::string& name : plugin_names) plugins.items.push_back({"plugin:" + name, name, ""});
    Menu about{"About", {{"help", "Help", ""}, {"about", "About Tavelo", ""}}};
    return {std::move(file), std::move(plugins), std::move(about)};
}

}  // namespace

void build_app_menu(shell::AppHandle& app, const std::vector<PluginMeta>& plugins) {
    std::vector<std::string> names;
    for (const PluginMeta& plugin : plugins) names.push_back(plugin.name);
    // The shell builds the whole bar before it swaps it in, and swapping cannot fail: a failure is one of
    // building, and the old menu stays.
    if (Result<void> installed = app.set_menu(app_menus(names)); !installed) {
        log_message("error", "menu", "cannot build menu: " + installed.error());
    }
}

void on_menu_event(shell::AppHandle& app, AppState& state, std::string_view id) {
    if (id == "import") {
        std::thread([&app, &state] {
            // The picker is GTK's, so it is shown on the main thread; this worker only waits for its answer.
            auto answer = std::make_shared<std::promise<std::optional<std::vector<std::filesystem::path>>>>();
            auto picked = answer->get_future();
            app.post([&app, answer] {
                app.pick_files({{"Markdown", {"md", "markdown", "txt"}}},
                               [answer](auto paths) { answer->set_value(std::move(paths)); });
            });
            import_picked_files(app, state, picked.get());
        }).detach();
    } else if (id == "quit") {
        // As the window's close button: the page may hold unsaved text and answers itself.
        app.request_close();
    } else {
        app.emit("menu-action", json_compact(nlohmann::json(std::string(id))));
    }
}

void import_picked_files(shell::AppHandle& app, AppState& state,
                         std::optional<std::vector<std::filesystem::path>> picked) {
    if (!picked || picked->empty()) return;
    ImportReport report;
    {
        std::lock_guard vault_lock(state.vault_mutex);
        // Each file on its own: one the vault cannot take keeps none of the others out, and whatever came
        // in is listed at once.
        report = import_each_file(state.vault, *picked);
        if (!report.imported.empty()) {
            std::vector<SearchDoc> index = index_build(list_notes_with_bodies(state.vault));
            std::lock_guard index_lock(state.index_mutex);
            state.index = std::move(index);
        }
    }
    for (const ImportFailure& failure : report.failed) log_message("error", "import", failure.message);
    if (!report.imported.empty()) app.emit("vault-changed", "null");
    // A map built at run time: its keys in byte order. "failed" only when a file was refused, so an import
    // that took everything sends the payload it always did.
    nlohmann::ordered_json done;
    done["count"] = report.imported.size();
    if (!report.failed.empty()) {
        nlohmann::ordered_json& failed = done["failed"] = nlohmann::ordered_json::array();
        for (const ImportFailure& failure : report.failed)
            failed.push_back({{"file", failure.file}, {"reason", failure.reason}});
    }
    done["files"] = report.imported;
    app.emit("import-done", json_compact(done));
}

}  // namespace tavelo
