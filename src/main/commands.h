#pragma once
// The window's command bridge: every command the page can invoke, by name.

#include <string_view>

#include "main/app_state.h"
#include "shell/app_handle.h"

namespace tavelo {

// Runs the command `command` with the JSON argument text `args_json` and answers `reply`, now or (for the
// asynchronous commands) later. Returns false, without answering, for a name that is no command; the shell
// then rejects the call with its own "not found" message.
bool invoke_handler(shell::AppHandle& app, AppState& state, std::string_view command, std::string_view args_json,
                    shell::Reply reply);

}  // namespace tavelo
