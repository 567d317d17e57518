#include "main/commands.h"

namespace tavelo {

bool invoke_handler(shell::AppHandle&, AppState&, std::string_view, std::string_view, shell::Reply) { return false; }

}  // namespace tavelo
