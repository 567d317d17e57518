#pragma once
// The window shell: one GTK window hosting a web view that shows the embedded page. It knows nothing of
// notes; the program registers its state and handlers, then runs it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/app_handle.h"

namespace tavelo::shell {

struct WindowConfig {
    std::string application_id;
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string start_page;                          // a path of the embedded page, "index.html"
    std::string content_security_policy;             // sent with every page file
    // Folders the asset protocol serves pictures from at the start, nothing below them whose name starts with
    // "."; AppHandle::allow_asset_dir adds folders as a whole.
    std::vector<std::filesystem::path> asset_scope;
};

using SetupHook = std::function<void(AppHandle&)>;
using MenuHandler = std::function<void(AppHandle&, std::string_view item_id)>;
// Answers `reply` now or later; returns false, without answering, for a command it does not know.
using InvokeHandler = std::function<bool(std::string_view command, std::string_view args_json, Reply reply)>;

// Collects what the window needs, in the order the program registers it, then runs it.
class Builder {
public:
    Builder& dialogs();  // enables pick_files / pick_folder; without it they answer "cancelled"
    Builder& manage(std::shared_ptr<void> state);    // kept alive until the process ends
    Builder& setup(SetupHook hook);                  // runs once, after the window exists and before any event
    Builder& on_menu_event(MenuHandler handler);     // main thread, for every menu item chosen
    Builder& invoke_handler(InvokeHandler handler);  // main thread, for every page call
    // Main thread, once the event loop has ended (however it ended: closed, exit(), a stop signal) and
    // before the process exits.
    Builder& on_exit(std::function<void()> hook);
    // Creates the window and runs the event loop. Ends the process with the status given to
    // AppHandle::exit (0 when the window is closed, 128 + the signal's number for SIGHUP, SIGINT or
    // SIGTERM); returns only the error text when the window cannot be
    // built (no display, say).
    Result<void> run(const WindowConfig& config);

private:
    bool dialogs_ = false;
    std::vector<std::shared_ptr<void>> managed_;
    SetupHook setup_;
    MenuHandler on_menu_;
    InvokeHandler invoke_;
    std::function<void()> on_exit_;
};

// The page-side name of the bridge: window.__TAVELO__ = {invoke(command, args) -> Promise, listen(event,
// handler(payload)) -> unlisten, assetUrl(path) -> URL}, frozen before any of the page's scripts run.
inline constexpr std::string_view kBridgeGlobal = "__TAVELO__";

}  // namespace tavelo::shell
