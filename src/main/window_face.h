#pragma once
// The window face: start-up, the setup hook, the native menu and the import. Built into the window module
// (tavelo-window.so), which the program opens only when it starts the window.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "plugins/plugins.h"
#include "shell/app_handle.h"

namespace tavelo {

// The setup hook: log events to the page, the vault in the asset scope, the menu, "Tavelo started".
void setup_app(shell::AppHandle& app, AppState& state);
// Builds the File, Plugins and About menus and installs them in place of the current menu; logs failures.
void build_app_menu(shell::AppHandle& app, const std::vector<PluginMeta>& plugins);
void on_menu_event(shell::AppHandle& app, AppState& state, std::string_view id);
// The import worker's body: nothing happens for a cancelled picker or an empty selection.
void import_picked_files(shell::AppHandle& app, AppState& state,
                         std::optional<std::vector<std::filesystem::path>> picked);

}  // namespace tavelo

// The module's one entry point, looked up by name with dlsym. Returns the exit status when the window
// cannot start; otherwise the process ends when the window does.
extern "C" int tavelo_window_main();
