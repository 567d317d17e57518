#pragma once
// The command line's use of the standard streams and of files named on it. Internal to src/cli.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavelo::cli {

// A failed read: the error, for error_text or file_error_text.
template <class T>
struct ReadResult {
    T value{};
    std::error_code error;
    bool ok() const { return !error; }
};

// Each call writes its text whole; a failure to write is not reported (nobody could be told).
void write_out(std::string_view text);
void write_err(std::string_view text);
// The text followed by one line feed.
void write_out_line(std::string_view text);
void write_err_line(std::string_view text);
void flush_out();

// All of standard input up to its end; text that is not valid UTF-8 is an error of invalid_utf8_category.
ReadResult<std::string> read_stdin_all();
// One line of standard input without its line feed; the end of input gives the empty text.
ReadResult<std::string> read_stdin_line();
// A whole file as UTF-8 text.
ReadResult<std::string> read_text_file(const std::filesystem::path& file);

// Padding to a width counted in Unicode scalar values; a longer value is kept whole.
std::string pad_right(std::string_view value, std::size_t width);
std::string pad_left(std::string_view value, std::size_t width);

}  // namespace tavelo::cli
