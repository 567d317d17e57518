// Program main: the first argument chooses the face. The command-line verbs go to cli_main; anything else
// starts the window, whose module (and with it GTK and WebKit) is loaded only then, so the command-line and
// MCP faces start as fast as before the window existed.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "common/text.h"
#include "platform/platform.h"

namespace tavelo {

namespace {

// Compared byte for byte: "Help" or "LIST" start the window face, not the command line.
constexpr std::array<std::string_view, 17> kCliVerbs = {
    "-h",   "help",   "--help", "version", "--version", "list",    "show",     "new", "edit",
    "rename", "delete", "import", "search",  "plugins",   "run",   "settings", "mcp",
};

bool selects_command_line(const std::vector<std::string>& args) {
    return !args.empty() && std::find(kCliVerbs.begin(), kCliVerbs.end(), args.front()) != kCliVerbs.end();
}

constexpr const char* kWindowModule = "tavelo-window.so";

int run_window() {
    const auto dir = platform::executable_dir();
    auto entry = platform::load_module_function(dir.value_or(".") / kWindowModule, "tavelo_window_main");
    if (!entry) {
        std::fprintf(stderr, "error while running tavelo: %s\n", entry.error().c_str());
        return 101;
    }
    return reinterpret_cast<int (*)()>(*entry)();
}

}  // namespace

int app_main(std::vector<std::string> args) {
    if (selects_command_line(args)) return cli_main(std::move(args));
    return run_window();
}

}  // namespace tavelo

int main(int argc, char** argv) {
    // Linux hands arguments over as bytes. They are taken as UTF-8 text, with each invalid sequence
    // replaced by U+FFFD: the verbs pass their arguments on as text (note names, settings values), and
    // a name that is not UTF-8 would make a note file that no listing shows.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(tavelo::to_valid_utf8(argv[i]));
    return tavelo::app_main(std::move(args));
}
