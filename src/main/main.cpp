// Program main: the first argument chooses the face. The command-line verbs go to cli_main; anything else
// starts the window, whose module (and with it GTK and WebKit) is loaded only then, so the command-line and
// MCP faces start as fast as before the window existed.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "common/text.h"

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

std::string program_dir() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

int run_window() {
    const std::string module = program_dir() + "/" + kWindowModule;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* error = handle ? nullptr : ::dlerror();
    auto* entry = handle ? reinterpret_cast<int (*)()>(::dlsym(handle, "tavelo_window_main")) : nullptr;
    if (!entry) {
        if (handle) error = ::dlerror();
        std::fprintf(stderr, "error while running tavelo: %s\n", error ? error : "cannot load the window");
        return 101;
    }
    return entry();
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
