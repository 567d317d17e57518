// The command table and the dispatch; the bodies live in *_commands.cpp by concept.

#include "main/commands.h"

#include <deque>
#include <exception>
#include <mutex>

#include "common/text.h"
#include "main/command_set.h"

namespace tavelo {

namespace {

using Body = void (*)(CommandCall&);

struct Command {
    std::string_view name;
    Body body;  // null for pick_vault_directory, which the dispatch runs itself
    // Its arguments may be megabytes (a pasted picture): read on a blocking worker, not the main thread.
    bool reads_on_worker = false;
};

constexpr std::string_view kPicker = "pick_vault_directory";

constexpr Command kCommands[] = {
    {"note_list", note_list},
    {"vault_refresh", vault_refresh},
    {"note_read", note_read},
    {"render_markdown", render_markdown},
    {"note_save", note_save},
    {"note_digest", note_digest},
    {"note_create", note_create},
    {"note_rename", note_rename},
    {"note_delete", note_delete},
    {"settings_get", settings_get},
    {"settings_set", settings_set},
    {"search_query", search_query},
    {"attachment_save", attachment_save, true},
    {"clipboard_image_save", clipboard_image_save},
    {"plugin_list", plugin_list},
    {"plugin_run", plugin_run},
    {"highlight_css", highlight_css},
    {"log_history", log_history},
    {kPicker, nullptr},
    {"open_vault_folder", open_vault_folder},
    {"app_quit", app_quit},
};

const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// While the folder picker is open no other command is served: calls that arrive meanwhile wait here, in
// order, and run once it has closed. The main loop itself keeps running (the dialog needs it).
struct QueuedCall {
    shell::AppHandle* app;
    AppState* state;
    const Command* command;
    std::string args_json;
    shell::Reply reply;
};

struct PickerGate {
    std::mutex mutex;
    bool open = false;
    std::deque<QueuedCall> waiting;
};

PickerGate& picker_gate() {
    static PickerGate gate;
    return gate;
}

void run_command(shell::AppHandle& app, AppState& state, const Command& command, std::string_view args_json,
                 const shell::Reply& reply);

void picker_closed() {
    PickerGate& gate = picker_gate();
    for (;;) {
        std::optional<QueuedCall> next;
        {
            std::lock_guard lock(gate.mutex);
            gate.open = false;
            if (gate.waiting.empty()) return;
            next = std::move(gate.waiting.front());
            gate.waiting.pop_front();
        }
        run_command(*next->app, *next->state, *next->command, next->args_json, next->reply);
        std::lock_guard lock(gate.mutex);
        // A queued picker call opened the picker again: the rest waits for that one.
        if (gate.open) return;
    }
}

void run_command(shell::AppHandle& app, AppState& state, const Command& command, std::string_view args_json,
                 const shell::Reply& reply) {
    if (command.body && command.reads_on_worker) {
        app.spawn_blocking([&app, &state, &command, args_json = std::string(args_json), reply] {
            guarded(reply, [&] {
                CommandArgs args(command.name, args_json);
                CommandCall call{app, state, args, reply};
                command.body(call);
            });
        });
        return;
    }
    if (command.body) {
        guarded(reply, [&] {
            CommandArgs args(command.name, args_json);
            CommandCall call{app, state, args, reply};
            command.body(call);
        });
        return;
    }
    {
        std::lock_guard lock(picker_gate().mutex);
        picker_gate().open = true;
    }
    bool shown = false;
    guarded(reply, [&] {
        CommandArgs args(command.name, args_json);
        CommandCall call{app, state, args, reply};
        pick_vault_directory(call, picker_closed);
        shown = true;
    });
    if (!shown) picker_closed();
}

}  // namespace

void answer(const shell::Reply& reply, const Result<std::string>& json) {
    if (json)
        reply.resolve(*json);
    else
        reply.reject(json.error());
}

void guarded(const shell::Reply& reply, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        reply.reject(msg("internal error: {}", e.what()));
    } catch (...) {
        reply.reject("internal error");
    }
}

bool invoke_handler(shell::AppHandle& app, AppState& state, std::string_view command, std::string_view args_json,
                    shell::Reply reply) {
    const Command* found = find_command(command);
    if (!found) return false;
    {
        PickerGate& gate = picker_gate();
        std::lock_guard lock(gate.mutex);
        if (gate.open) {
            gate.waiting.push_back({&app, &state, found, std::string(args_json), std::move(reply)});
            return true;
        }
    }
    run_command(app, state, *found, args_json, reply);
    return true;
}

}  // namespace tavelo
