#pragma once
// The window's command bridge: every command the page can invoke, by name.

#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "shell/app_handle.h"
#include "vault/note.h"
#include "vault/scan.h"

namespace tavelo {

// The listing that the window's start made on its read of the vault, with that read's scan (for its
// warnings): the page's first note_list answers with it while the index still holds just these notes, so
// the start reads the vault once.
void keep_start_listing(NoteScan scan, std::vector<NoteMeta> notes);

// Runs the command `command` with the JSON argument text `args_json` and answers `reply`, now or (for the
// asynchronous commands) later. Returns false, without answering, for a name that is no command; the shell
// then rejects the call with its own "not found" message.
bool invoke_handler(shell::AppHandle& app, AppState& state, std::string_view command, std::string_view args_json,
                    shell::Reply reply);

}  // namespace tavelo
