#pragma once
// The command line's use of the standard streams and of files named on it. Internal to src/cli.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavelo::cli {

// Each call writes its text whole; a failure to write is not reported (nobody could be told).
void write_out(std::string_view text);
void write_err(std::string_view text);
// The text followed by one line feed.
void write_out_line(std::string_view text);
void write_err_line(std::string_view text);
void flush_out();

// Standard input is read through stdio, waiting for its writer. The message is the system's error text, or
// "stream did not contain valid UTF-8".
// All of standard input up to its end.
Result<std::string> read_stdin_all();
// One line of standard input without its line feed; the end of input gives the empty text.
Result<std::string> read_stdin_line();

// Padding to a width counted in Unicode scalar values; a longer value is kept whole.
std::string pad_right(std::string_view value, std::size_t width);
std::string pad_left(std::string_view value, std::size_t width);

}  // namespace tavelo::cli
