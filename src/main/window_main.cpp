// The window face's start-up: everything the window needs is read before the window exists, in this order.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "main/commands.h"
#include "main/window_face.h"
#include "platform/platform.h"
#include "plugins/plugins.h"
#include "profile/profile.h"
#include "search/search.h"
#include "shell/shell.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

// The style sheet imports its fonts from this service; the page may load nothing else from the network.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: asset://localhost https: data:; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src 'self' https://fonts.gstatic.com";

shell::WindowConfig window_config() {
    shell::WindowConfig config;
    config.label = "main";
    config.title = "Tavelo";
    config.width = 1280;
    config.height = 820;
    config.min_width = 900;
    config.min_height = 600;
    config.start_page = "index.html";
    config.content_security_policy = kContentSecurityPolicy;
    if (auto home = platform::home_dir()) config.asset_scope.push_back(*home);
    return config;
}

}  // namespace

}  // namespace tavelo

extern "C" __attribute__((visibility("default"))) int tavelo_window_main() {
    using namespace tavelo;
    // The start reads the whole vault on several threads, as a command-line call does.
    platform::tune_allocator_for_bulk_reads();
    log_init_file(config_dir() / "tavelo.log");
    const Profile profile = profile_load();
    // Opening the vault reads every note to see whether it needs the welcome note; the index and the page's
    // first listing are made on that read.
    BodiesPass opening;
    const NoteVisitor visit = opening.visitor();
    Result<OpenedVault> opened = vault_open(profile.vaultPath, &visit);
    if (!opened) {
        std::fprintf(stderr, "fatal: cannot initialize vault: %s\n", opened.error().c_str());
        return 1;
    }
    const std::filesystem::path root = opened->root;
    log_message("info", "app", "vault: " + root.string());

    auto state = std::make_shared<AppState>();
    state->plugins = discover_plugins(root);
    std::optional<NoteScan> scan = std::move(opened->scan);
    BodiesPass* read = &opening;
    // A vault that was just seeded is read again: the opening's read does not show the welcome note.
    BodiesPass reread;
    if (!scan) {
        const NoteVisitor revisit = reread.visitor();
        scan = scan_vault(root, &revisit);
        read = &reread;
    }
    std::vector<NoteWithBody> notes = read->take(*scan);
    std::vector<NoteMeta> listing;
    listing.reserve(notes.size());
    for (const NoteWithBody& note : notes) listing.push_back(note.meta);
    keep_start_listing(std::move(*scan), std::move(listing));
    state->index = index_build(std::move(notes));
    state->vault = root;

    // The handlers reach the handle through the setup hook, which the shell runs before any event.
    auto app = std::make_shared<shell::AppHandle*>(nullptr);
    Result<void> ran =
        shell::Builder()
            .dialogs()
            .manage(state)
            .setup([state, app](shell::AppHandle& handle) {
                *app = &handle;
                setup_app(handle, *state);
            })
            .on_menu_event(
                [state](shell::AppHandle& handle, std::string_view id) { on_menu_event(handle, *state, id); })
            .invoke_handler([state, app](std::string_view command, std::string_view args, shell::Reply reply) {
                return invoke_handler(**app, *state, command, args, std::move(reply));
            })
            // Nothing the window started may outlive it.
            .on_exit(end_plugin_runs)
            .run(window_config());
    std::fprintf(stderr, "error while running tavelo: %s\n", ran.error().c_str());
    return 101;
}
