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

// The text with every control character but tab written visibly, as "\x" and the two hex digits of its code
// point ("\x1b" for ESC, "\x7f" for DEL, "\x9b" for U+009B): the C0 controls, DEL and the C1 controls
// U+0080-U+009F. A note's or a manifest's text shown in a terminal then cannot retitle, clear or recolour
// it, nor hide what follows.
std::string visible_controls(std::string_view text);

// Whether what the verbs write goes to a terminal: then the texts that come from notes and manifests are
// shown with visible_controls; a pipe or a file gets them byte for byte. Asked of the system once.
bool output_is_terminal();

// `text` as a table or a result line shows it: visibly when the output is a terminal.
std::string shown(std::string_view text);

// Padding to a width counted in Unicode scalar values; a longer value is kept whole.
std::string pad_right(std::string_view value, std::size_t width);
std::string pad_left(std::string_view value, std::size_t width);

}  // namespace tavelo::cli
