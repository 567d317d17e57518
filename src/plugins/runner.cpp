// The plugin runner: launch rule, placeholder substitution, the child process with its two readers.

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "plugins/plugins.h"

namespace fs = std::filesystem;

namespace tavelo {

namespace {

constexpr std::size_t kReadBuffer = 8192;

// How long the runs still going when the program ends get to stop by themselves before they are killed.
constexpr std::chrono::milliseconds kStopGrace{500};

// The process groups of the window's runs that may still hold a process. Never destroyed: the program's
// end reads it after static destructors may have run.
struct RunGroups {
    std::mutex mutex;
    std::vector<int> groups;
    bool ending = false;
};

RunGroups& run_groups() {
    static auto* groups = new RunGroups;
    return *groups;
}

void forget_group_if_empty(int group) {
    // A child the plugin left behind keeps the group alive, and the group is ended with the program.
    if (group <= 0 || platform::process_group_alive(group)) return;
    RunGroups& runs = run_groups();
    std::lock_guard lock(runs.mutex);
    std::erase(runs.groups, group);
}

// The extension as the path rule sees it: after the last dot of the file name, unless that dot
// starts the name ("a.tar.py" -> "py", ".py" -> none, "name." -> "").
std::optional<std::string> extension_of(const fs::path& entry_point) {
    std::string name = entry_point.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string join_blank(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    return out;
}

// Debian ships `python3` only; `python` is preferred where it exists, as on Windows.
std::string python_program() {
    if (auto p = platform::find_program_on_path("python")) return p->string();
    if (auto p = platform::find_program_on_path("python3")) return p->string();
    return "python";
}

// Our own `cmd` is installed beside the executable, so it is found even when PATH lacks it.
std::string cmd_program() {
    if (auto dir = platform::executable_dir()) {
        fs::path beside = *dir / "cmd";
        std::error_code ec;
        if (fs::is_regular_file(beside, ec)) return beside.string();
    }
    if (auto p = platform::find_program_on_path("cmd")) return p->string();
    return "cmd";
}

// The child works in the plugin folder, so a vault or note given relative to our own folder (a
// relative vault path) would name another place there; it is handed over absolute.
std::string absolute_text(const std::string& text) {
    if (text.empty() || fs::path(text).is_absolute()) return text;
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(text), ec);
    return ec ? text : platform::path_to_text(absolute);
}

// A reader thread that could not be created leaves its pipe unread; closing it instead keeps a child
// that writes there from blocking forever on a full pipe (it gets a write error).
std::thread start_reader(platform::PipeReader& pipe, const char* stream, std::shared_ptr<const PluginLineSink> sink) {
    try {
        return std::thread([p = std::move(pipe), stream, sink]() mutable {
            read_plugin_stream(std::move(p), stream, *sink);
        });
    } catch (const std::system_error&) {
        pipe.close();
        return {};
    }
}

void write_line(std::FILE* to, std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    // One fwrite per line holds the stream's lock for the whole line; a failed write is dropped so
    // the reader keeps draining the pipe.
    std::fwrite(whole.data(), 1, whole.size(), to);
    std::fflush(to);
}

}  // namespace

nlohmann::ordered_json plugin_run_result_to_json(const PluginRunResult& result) {
    nlohmann::ordered_json j;
    j["code"] = result.code;
    j["durationMs"] = result.durationMs;
    return j;
}

PluginCommand plugin_command(const fs::path& entry_point) {
    std::optional<std::string> ext = extension_of(entry_point);
    std::string lower = ext ? ascii_lower(to_valid_utf8(*ext)) : std::string();
    if (ext && (lower == "bat" || lower == "cmd")) return {cmd_program(), {"/C", entry_point.string()}};
    if (ext && lower == "py") return {python_program(), {entry_point.string()}};
    return {entry_point.string(), {}};
}

std::vector<std::string> substitute_plugin_args(const std::vector<std::string>& args, std::string_view vault,
                                                std::string_view note) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const std::string& a : args) out.push_back(replace_all(replace_all(a, "{vault}", vault), "{note}", note));
    return out;
}

void read_plugin_stream(platform::PipeReader pipe, std::string_view stream, const PluginLineSink& sink) {
    char buffer[kReadBuffer];
    std::string pending;      // bytes of lines not yet delivered
    std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
    auto deliver = [&](std::string_view line) {
        if (!is_valid_utf8(line)) return false;
        try {
            sink(stream, line);
        } catch (...) {
            // The sink's failures are its own; an exception leaving a reader thread would end the program.
        }
        return true;
    };
    for (;;) {
        Result<std::size_t> n = pipe.read(buffer, sizeof buffer);
        if (!n.ok()) break;
        if (*n == 0) {
            if (!pending.empty()) deliver(pending);
            break;
        }
        pending.append(buffer, *n);
        std::size_t start = 0;
        bool stop = false;
        for (std::size_t lf; (lf = pending.find('\n', scanned)) != std::string::npos; scanned = start) {
            std::size_t end = lf;
            if (end > start && pending[end - 1] == '\r') --end;
            if (!deliver(std::string_view(pending).substr(start, end - start))) {
                stop = true;
                break;
            }
            start = lf + 1;
        }
        if (stop) {
            // Nothing more is delivered, but the pipe is drained to its end: closed early, it would
            // kill a child that goes on writing (SIGPIPE) and turn its exit code into 128 + 13.
            while (true) {
                Result<std::size_t> rest = pipe.read(buffer, sizeof buffer);
                if (!rest.ok() || *rest == 0) break;
            }
            break;
        }
        pending.erase(0, start);
        scanned = pending.size();
    }
    pipe.close();
}

namespace {

Result<PluginRunResult> run_plugin(const PluginMeta& plugin, const std::string& vault, const std::string& note,
                                   PluginLineSink sink, const std::function<void()>& flush, bool own_group) {
    fs::path entry_point = fs::path(plugin.dir) / fs::path(plugin.entrypoint);
    std::vector<std::string> args = substitute_plugin_args(plugin.args, absolute_text(vault), absolute_text(note));
    log_message("info", "plugins",
                msg("running {} {} {}", plugin.name, platform::path_to_text(entry_point), join_blank(args)));

    auto started = std::chrono::steady_clock::now();

    // The child runs in the plugin folder, so a relative entry point (a vault given as a relative
    // path) must be made absolute first or it would be looked up from the wrong folder.
    std::error_code ec;
    fs::path absolute_entry = fs::absolute(entry_point, ec);
    if (ec) absolute_entry = entry_point;
    PluginCommand command = plugin_command(absolute_entry);
    platform::ProcessSpec spec;
    spec.program = command.program;
    spec.args = std::move(command.args);
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.working_dir = fs::path(plugin.dir);
    spec.own_group = own_group;

    Result<platform::ChildProcess> child = [&]() -> Result<platform::ChildProcess> {
        if (!own_group) return platform::start_process(spec);
        // Held across the start, so the program's end never misses a group that has just been made, and
        // nothing starts once it has come.
        RunGroups& runs = run_groups();
        std::lock_guard lock(runs.mutex);
        if (runs.ending) return fail("the program is ending");
        Result<platform::ChildProcess> started = platform::start_process(spec);
        if (started.ok()) runs.groups.push_back(started->group());
        return started;
    }();
    if (!child.ok()) return fail(msg("cannot start {}: {}", plugin.name, child.error()));

    // Shared, because after a failed wait the readers outlive this call.
    auto shared_sink = std::make_shared<const PluginLineSink>(std::move(sink));
    std::thread out_reader = start_reader(child->stdout_pipe, "stdout", shared_sink);
    std::thread err_reader = start_reader(child->stderr_pipe, "stderr", shared_sink);

    Result<int> code = child->wait();
    if (!code.ok()) {
        if (out_reader.joinable()) out_reader.detach();
        if (err_reader.joinable()) err_reader.detach();
        return code.take_error();
    }
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
    forget_group_if_empty(child->group());

    auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = std::chrono::steady_clock::duration::zero();
    auto duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

    PluginRunResult result{static_cast<std::int32_t>(*code), duration_ms};
    // The record reaches the window's console by a road of its own; sent before the last lines went out,
    // it would be shown above them.
    if (flush) flush();
    log_message(result.code == 0 ? "info" : "error", "plugins",
                msg("{} finished with code {} in {} ms", plugin.name, result.code,
                    result.durationMs));
    return result;
}

}  // namespace

Result<PluginRunResult> execute_plugin(const PluginMeta& plugin, const std::string& vault, const std::string& note,
                                       PluginLineSink sink, const std::function<void()>& flush) {
    return run_plugin(plugin, vault, note, std::move(sink), flush, false);
}

void end_plugin_runs() {
    std::vector<int> groups;
    {
        RunGroups& runs = run_groups();
        std::lock_guard lock(runs.mutex);
        runs.ending = true;
        groups = runs.groups;
    }
    platform::end_process_groups(groups, kStopGrace);
}

Result<PluginRunResult> run_plugin_console(const PluginMeta& plugin, const std::string& vault,
                                           const std::string& note) {
    return execute_plugin(plugin, vault, note, [](std::string_view stream, std::string_view line) {
        write_line(stream == "stdout" ? stdout : stderr, line);
    });
}

Result<PluginRunResult> run_plugin_task(PluginOutputSink& app, const std::string& plugin_name, const PluginMeta& plugin,
                                        const std::string& vault, const std::string& note) {
    return run_plugin(
        plugin, vault, note,
        [&app, plugin_name](std::string_view stream, std::string_view line) {
            app.emit_plugin_output(plugin_name, stream, line);
        },
        [&app] { app.flush(); }, true);
}

}  // namespace tavelo
