// Running a plugin from the page: on a blocking worker, its lines as "plugin-output" events while it runs.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "main/command_set.h"
#include "platform/platform.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

// The most lines of one run that may be on their way to the page at once. The readers take lines as fast
// as the plugin writes, far faster than the page draws them, so without a bound a plugin printing in a
// loop fills memory with queued events; at the bound the reader waits, the pipe fills, and the plugin is
// held back by its own writes. Nothing is dropped. The shell hands the page what has gathered in one go,
// so the bound is also the most lines the page takes in one turn.
constexpr std::size_t kLinesInFlight = 4096;

class PluginEvents final : public PluginOutputSink, public std::enable_shared_from_this<PluginEvents> {
public:
    explicit PluginEvents(shell::AppHandle& app) : app_(app) {}

    void emit_plugin_output(const std::string& plugin, std::string_view stream, std::string_view line) override {
        // A line that cannot be sent is dropped; the reader goes on with the next one.
        try {
            send(plugin, stream, line);
        } catch (const std::exception&) {
        }
    }

    // Returns once the page has taken every line emitted so far, so what follows comes after them.
    void flush() override { drain(); }
    void drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return in_flight_ == 0; });
    }

private:
    void send(const std::string& plugin, std::string_view stream, std::string_view line) {
        // A map built at run time: its keys in byte order.
        nlohmann::ordered_json payload = nlohmann::ordered_json::object();
        payload["line"] = line;
        payload["plugin"] = plugin;
        payload["stream"] = stream;
        std::string text = json_compact(payload);
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return in_flight_ < kLinesInFlight; });
            ++in_flight_;
        }
        // Counted out whatever happens, or drain() would wait for a line that never comes.
        try {
            app_.emit_then("plugin-output", std::move(text), [self = shared_from_this()] { self->delivered(); });
        } catch (...) {
            delivered();
            throw;
        }
    }

    void delivered() {
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        changed_.notify_all();
    }

    shell::AppHandle& app_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t in_flight_ = 0;
};

}  // namespace

void plugin_run(CommandCall& call) {
    Result<std::string> name = call.args.string("name");
    if (!name) return call.reply.reject(name.error());
    Result<std::optional<std::string>> note = call.args.optional_string("note");
    if (!note) return call.reply.reject(note.error());

    std::optional<PluginMeta> plugin;
    {
        std::lock_guard lock(call.state.plugins_mutex);
        for (const PluginMeta& candidate : call.state.plugins) {
            if (candidate.name == *name) {
                plugin = candidate;
                break;
            }
        }
    }
    if (!plugin) return call.reply.reject(msg("plugin not found: {}", *name));

    std::string vault_text;
    std::string note_text;
    {
        std::lock_guard lock(call.state.vault_mutex);
        if (note->has_value() && !(*note)->empty()) {
            // The note need not exist, but a folder is no note to hand over.
            Result<std::filesystem::path> path = resolve_note_file(call.state.vault, **note);
            if (!path) return call.reply.reject(path.error());
            note_text = platform::path_to_text(*path);
        }
        vault_text = platform::path_to_text(call.state.vault);
    }

    shell::AppHandle& app = call.app;
    shell::Reply reply = call.reply;
    app.spawn_blocking([&app, reply, plugin = std::move(*plugin), name = std::move(name).value(),
                        vault_text = std::move(vault_text), note_text = std::move(note_text)] {
        auto events = std::make_shared<PluginEvents>(app);
        try {
            Result<PluginRunResult> result = run_plugin_task(*events, name, plugin, vault_text, note_text);
            events->drain();
            if (!result) return reply.reject(result.error());
            app.emit("vault-changed", "null");
            reply.resolve(json_compact(plugin_run_result_to_json(*result)));
        } catch (const std::exception& e) {
            reply.reject(msg("plugin task failed: {}", e.what()));
        } catch (...) {
            reply.reject("plugin task failed");
        }
    });
}

}  // namespace tavelo
