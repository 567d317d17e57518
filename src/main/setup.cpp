#include <mutex>

#include "common/json_write.h"
#include "logger/logger.h"
#include "main/window_face.h"

namespace tavelo {

namespace {

// Log records reach the page as "log-entry" events once the window exists.
class LogEntryEvents final : public LogEventSink {
public:
    explicit LogEntryEvents(shell::AppHandle& app) : app_(app) {}
    void emit_log_entry(const LogEntry& entry) override {
        app_.emit("log-entry", json_compact(log_entry_to_json(entry)));
    }

private:
    shell::AppHandle& app_;
};

}  // namespace

void setup_app(shell::AppHandle& app, AppState& state) {
    // The logger keeps the sink for the rest of the process; so does the shell keep the handle.
    log_set_app_handle(new LogEntryEvents(app));
    std::vector<PluginMeta> plugins;
    {
        std::lock_guard lock(state.plugins_mutex);
        plugins = state.plugins;
    }
    std::filesystem::path vault;
    {
        std::lock_guard lock(state.vault_mutex);
        vault = state.vault;
    }
    // Pasted images of a vault outside the home folder show only with this; without it they just don't.
    (void)app.allow_asset_dir(vault);
    build_app_menu(app, plugins);
    log_message("info", "app", "Tavelo started");
}

}  // namespace tavelo
