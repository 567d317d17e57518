#pragma once
// The command-line face: `tavelo <verb> ...` runs one verb on the vault named by the profile and exits
// with 0 (success, help, version), 1 (error) or 2 (malformed call, the usage text on standard error).
// Results go to standard output; errors, the usage text after a malformed call and the question of
// "delete" go to standard error. Every line composed here ends with a line feed alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vault/scan.h"

namespace tavelo {

struct Profile;
namespace cli {
struct OpeningWork;
}

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// The message text by which a verb reports a malformed call.
inline constexpr std::string_view kUsageMessage = "usage";

// Nineteen lines joined by line feeds, without a line feed after the last.
std::string_view usage_text();
// "tavelo 0.1.0", without the line feed.
std::string_view version_line();

// `args` are the arguments after the program name, verb first (at least one). Returns the exit code.
int cli_main(std::vector<std::string> args);

// Runs one verb on an opened vault; `args` are the arguments after the verb, `opening` the scan the
// opening made, if it still stands, and `work` what it did for the verb (the verb's listing is then made
// from them). The verb writes its own results; a malformed call fails with "usage", every other failure
// with the message to show.
Result<void> cli_run_command(std::string_view verb, const std::vector<std::string>& args,
                             const std::filesystem::path& root, const Profile& profile,
                             std::optional<NoteScan> opening = std::nullopt, cli::OpeningWork* work = nullptr);

// The arguments that are neither flags ("--..." as a whole argument) nor the value after "--note",
// "--content-file" or "--category", in their order. Empty and single-dash arguments are positionals.
std::vector<std::string> cli_positionals(const std::vector<std::string>& args);
// The argument right after the first one equal to `flag`; none when absent or when it is the last one.
std::optional<std::string> cli_flag_value(const std::vector<std::string>& args, std::string_view flag);
bool cli_has_flag(const std::vector<std::string>& args, std::string_view flag);

}  // namespace tavelo
