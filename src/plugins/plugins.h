#pragma once
// User plugins: discovery of the manifests under the vault's `_plugins` folder and the runner that
// starts an entry point, hands its output to a line sink while it runs and reports its exit code.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/platform.h"

namespace tavelo {

// --- Manifests and discovery -----------------------------------------------------------------------

struct PluginMeta {
    std::string name;
    std::string description;
    std::string version;
    std::string entrypoint;  // relative to `dir` (an absolute one stands alone)
    std::vector<std::string> args;  // may hold "{vault}" and "{note}"
    std::string dir;  // the plugin folder, set by discovery, never read from the manifest

    bool operator==(const PluginMeta&) const = default;
};

// All six keys in declaration order, empty values included.
nlohmann::ordered_json plugin_meta_to_json(const PluginMeta& plugin);

// Reads the text of a `plugin.json` (an object, or an array giving the values by position). `dir`
// stays empty. The message is the JSON reader's text, e.g. "missing field `name` at line 3 column 1".
Result<PluginMeta> parse_plugin_manifest(std::string_view text);

// The runnable plugins of the vault, sorted by name byte-wise (equal names in folder listing order).
// Never fails: unusable plugins are logged with source "plugins" and left out.
std::vector<PluginMeta> discover_plugins(const std::filesystem::path& vault_root);

// --- Runner ------------------------------------------------------------------------------------------

struct PluginRunResult {
    std::int32_t code = 0;
    std::uint64_t durationMs = 0;  // whole milliseconds

    bool operator==(const PluginRunResult&) const = default;
};

// Keys "code" and "durationMs".
nlohmann::ordered_json plugin_run_result_to_json(const PluginRunResult& result);

// The program that starts an entry point, with the arguments that come before the plugin's own.
struct PluginCommand {
    std::string program;
    std::vector<std::string> args;
};

// The launch rule: ".bat"/".cmd" through `cmd` "/C" (the one beside the running executable, else the
// one on PATH), ".py" through `python` (else `python3`) on PATH, anything else started directly.
PluginCommand plugin_command(const std::filesystem::path& entry_point);

// Receives each output line without its line end; `stream` is "stdout" or "stderr". Called from two
// reader threads at once, so it must be safe for that.
using PluginLineSink = std::function<void(std::string_view stream, std::string_view line)>;

// Runs the plugin's entry point in its folder with "{vault}" and "{note}" replaced in `args` (`note`
// may be empty) and returns once the child has ended. A non-zero exit code is a result, not an error;
// the error is "cannot start {}: {}" or a failed wait. `flush`, when given, is called once both readers
// are done and before the "finished" record: a sink that hands lines on later lets them go first there.
Result<PluginRunResult> execute_plugin(const PluginMeta& plugin, const std::string& vault, const std::string& note,
                                       PluginLineSink sink, const std::function<void()>& flush = {});

// Each element with every "{vault}" replaced, then every "{note}" (also one the vault text brought in).
std::vector<std::string> substitute_plugin_args(const std::vector<std::string>& args, std::string_view vault,
                                                std::string_view note);

// `execute_plugin` with the console sink: "stdout" lines to standard output, "stderr" lines to
// standard error, each line with a line feed written as a whole.
Result<PluginRunResult> run_plugin_console(const PluginMeta& plugin, const std::string& vault,
                                           const std::string& note);

// What the window implements to receive a plugin's output (as "plugin-output" events). Called from the
// run's reader threads, concurrently; it must stay alive until the process ends.
class PluginOutputSink {
public:
    virtual ~PluginOutputSink() = default;
    virtual void emit_plugin_output(const std::string& plugin, std::string_view stream, std::string_view line) = 0;
    // Returns once every line handed over so far has gone out; the run's "finished" record waits for it.
    virtual void flush() {}
};

// The body of the window's blocking plugin task: `execute_plugin` with every line sent to `app` under
// `plugin_name`, the plugin in a process group of its own that end_plugin_runs can end.
Result<PluginRunResult> run_plugin_task(PluginOutputSink& app, const std::string& plugin_name, const PluginMeta& plugin,
                                        const std::string& vault, const std::string& note);

// Ends every run that run_plugin_task started and that is still going, with whatever it started in turn:
// each run's process group is asked to stop, and what is left a moment later is killed. For the end of
// the program: from then on run_plugin_task starts nothing ("cannot start {}: the program is ending").
void end_plugin_runs();

// Reads one output pipe to its end in 8192-byte reads and calls `sink` with `stream` once per line
// (split at LF, one CR before it dropped, the rest after the last LF as a last line). Stops at the
// first read error or at the first line that is not valid UTF-8, then closes the pipe.
void read_plugin_stream(platform::PipeReader pipe, std::string_view stream, const PluginLineSink& sink);

}  // namespace tavelo
