// The argument conventions every verb shares: positionals, stand-alone flags and flags with a value.

#include <algorithm>
#include <array>

#include "cli/cli.h"
#include "common/text.h"

namespace tavelo {

namespace {

// The only flags whose next argument is theirs, whatever it looks like.
constexpr std::array<std::string_view, 3> kValueFlags = {"--note", "--content-file", "--category"};

bool is_value_flag(std::string_view arg) {
    return std::find(kValueFlags.begin(), kValueFlags.end(), arg) != kValueFlags.end();
}

}  // namespace

std::vector<std::string> cli_positionals(const std::vector<std::string>& args) {
    std::vector<std::string> positionals;
    bool value_follows = false;
    for (const std::string& arg : args) {
        if (value_follows) {
            value_follows = false;
        } else if (is_value_flag(arg)) {
            value_follows = true;
        } else if (!arg.starts_with("--")) {
            positionals.push_back(arg);
        }
    }
    return positionals;
}

std::optional<std::string> cli_flag_value(const std::vector<std::string>& args, std::string_view flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
    return *std::next(it);
}

bool cli_has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace tavelo
