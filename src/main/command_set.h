#pragma once
// The bodies of the page's commands, one function each, behind the dispatch of commands.cpp.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_write.h"
#include "common/text.h"
#include "main/app_state.h"
#include "main/command_args.h"
#include "shell/app_handle.h"

namespace tavelo {

struct CommandCall {
    shell::AppHandle& app;
    AppState& state;
    const CommandArgs& args;
    shell::Reply reply;
};

// A compact JSON array of the items, each written by `to_json`.
template <class T, class ToJson>
std::string json_array(const std::vector<T>& items, ToJson to_json) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const T& item : items) array.push_back(to_json(item));
    return json_compact(array);
}

// Resolves with the JSON text or rejects with the message.
void answer(const shell::Reply& reply, const Result<std::string>& json);

// Runs `body`; an exception thrown inside a library rejects the call with its text, so the page never
// waits for an answer that will not come.
void guarded(const shell::Reply& reply, const std::function<void()>& body);

void note_list(CommandCall& call);
void vault_refresh(CommandCall& call);
void note_read(CommandCall& call);
void render_markdown(CommandCall& call);
void note_save(CommandCall& call);
// {path}: the SHA-256 of the note's bytes on disk, or null when nothing is at its path.
void note_digest(CommandCall& call);
void note_create(CommandCall& call);
void note_rename(CommandCall& call);
void note_delete(CommandCall& call);

void settings_get(CommandCall& call);
void settings_set(CommandCall& call);
void search_query(CommandCall& call);
void plugin_list(CommandCall& call);
void highlight_css(CommandCall& call);
void log_history(CommandCall& call);
void open_vault_folder(CommandCall& call);

void attachment_save(CommandCall& call);
void clipboard_image_save(CommandCall& call);

void plugin_run(CommandCall& call);

// The page's answer to "quit-requested": ends the program with status 0.
void app_quit(CommandCall& call);

// The picker answers later; `closed` runs on the main thread once the call has been answered.
void pick_vault_directory(CommandCall& call, std::function<void()> closed);

}  // namespace tavelo
