#pragma once
// A small batch-file interpreter: what our `cmd` stand-in runs so that ".bat" and ".cmd" plugins work
// on Linux. It knows the part of the batch language that simple plugins use: "@"-prefixed lines,
// `echo` (with "off" and "on"), `rem` and "::" comments, labels, `exit [/b] [N]`, and
// `for /R ["root"] %%v in (patterns) do command`, with the parameters %0..%9, %*, the modifiers
// %~f %~d %~p %~n %~x on parameters and loop variables, "%%" and %NAME% from the environment.
// Any other command prints the message `cmd` gives for an unknown command and ends the run with 9009:
// carrying on past a command it cannot honour (an `if` or a `goto`) would run the wrong lines.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::batch {

inline constexpr int kUnknownCommand = 9009;

// Runs batch text. `invoked_as` is %0; `args` are %1, %2, ... as the caller passed them. Returns the
// exit code.
int run_batch(std::string_view text, std::string_view invoked_as, const std::vector<std::string>& args,
              std::ostream& out, std::ostream& err);

// Reads the file and runs it; a file that cannot be read is an unknown command, as in `cmd`.
int run_batch_file(const std::filesystem::path& file, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err);

// "'{}' is not recognized as an internal or external command, operable program or batch file."
std::string unknown_command_message(std::string_view command);

}  // namespace tavelo::batch
