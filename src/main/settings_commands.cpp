// Settings, search, the plugin list, the style sheets, the log history and the vault folder.

#include <mutex>
#include <system_error>

#include "highlight/css.h"
#include "logger/logger.h"
#include "main/command_set.h"
#include "main/window_face.h"
#include "platform/platform.h"
#include "vault/vault.h"

namespace fs = std::filesystem;

namespace tavelo {

void settings_get(CommandCall& call) {
    call.reply.resolve(json_compact(profile_to_value(profile_load())));
}

void settings_set(CommandCall& call) {
    Result<Profile> profile = call.args.profile("profile");
    if (!profile) return call.reply.reject(profile.error());
    // The file system reads a path only up to a zero byte, so the vault opened would be another folder
    // than the one stored; refused before the profile is written.
    if (profile->vaultPath.find('\0') != std::string::npos)
        return call.reply.reject("invalid vaultPath: a folder path cannot hold a NUL character");
    if (Result<void> saved = profile_save(*profile); !saved) return call.reply.reject(saved.error());
    Result<fs::path> root = vault_init(profile->vaultPath);
    if (!root) return call.reply.reject(root.error());
    // Earlier roots stay allowed, and a refusal only costs the preview its pasted images.
    (void)call.app.allow_asset_dir(*root);
    std::vector<NoteWithBody> notes;
    walk_notes(*root, *root, notes);
    sort_notes_by_category_name(notes);
    std::vector<PluginMeta> plugins = discover_plugins(*root);
    // One member at a time: never two held at once, so no order between them can deadlock.
    {
        std::lock_guard lock(call.state.vault_mutex);
        call.state.vault = *root;
    }
    std::vector<SearchDoc> index = index_build(std::move(notes));
    {
        std::lock_guard lock(call.state.index_mutex);
        call.state.index.swap(index);
    }
    {
        std::lock_guard lock(call.state.plugins_mutex);
        call.state.plugins = plugins;
    }
    build_app_menu(call.app, plugins);
    log_message("info", "settings", "profile saved");
    call.app.emit("vault-changed", "null");
    call.reply.resolve("null");
}

void search_query(CommandCall& call) {
    Result<std::string> query = call.args.string("q");
    if (!query) return call.reply.reject(query.error());
    std::vector<SearchHit> hits;
    {
        std::lock_guard lock(call.state.index_mutex);
        hits = index_search(call.state.index, *query);
    }
    call.reply.resolve(json_array(hits, search_hit_to_json));
}

void plugin_list(CommandCall& call) {
    Result<bool> refresh = call.args.boolean("refresh");
    if (!refresh) return call.reply.reject(refresh.error());
    if (!*refresh) {
        std::vector<PluginMeta> plugins;
        {
            std::lock_guard lock(call.state.plugins_mutex);
            plugins = call.state.plugins;
        }
        return call.reply.resolve(json_array(plugins, plugin_meta_to_json));
    }
    fs::path root;
    {
        std::lock_guard lock(call.state.vault_mutex);
        root = call.state.vault;
    }
    std::vector<PluginMeta> plugins = discover_plugins(root);
    {
        std::lock_guard lock(call.state.plugins_mutex);
        call.state.plugins = plugins;
    }
    build_app_menu(call.app, plugins);
    call.reply.resolve(json_array(plugins, plugin_meta_to_json));
}

void highlight_css(CommandCall& call) {
    call.reply.resolve(json_compact(highlight::to_json(highlight::highlight_css())));
}

void log_history(CommandCall& call) {
    call.reply.resolve(json_array(tavelo::log_history(), log_entry_to_json));
}

void open_vault_folder(CommandCall& call) {
    // The path as the profile holds it: "~" is deliberately not expanded here.
    const fs::path folder(profile_load().vaultPath);
    std::error_code ec;
    if (!fs::exists(folder, ec) || ec)
        return call.reply.reject("Vault directory does not exist or has not been configured yet.");
    if (Result<void> opened = platform::open_folder(folder); !opened) return call.reply.reject(opened.error());
    call.reply.resolve("null");
}

}  // namespace tavelo
