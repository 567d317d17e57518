// Standard streams through C stdio: the plugin runner writes its lines through the same stdio streams,
// so our lines and its lines come out in the order they were written.

#include "cli/streams.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "cli/cli.h"
#include "common/text.h"

namespace tavelo::cli {

namespace {

void write_to(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

std::error_code last_errno_or(std::errc fallback) {
    int e = errno;
    return e != 0 ? std::error_code(e, std::generic_category()) : std::make_error_code(fallback);
}

std::error_code utf8_error() { return std::error_code(1, invalid_utf8_category()); }

// A read is good when the stream saw no error and the text is valid UTF-8; a bad one keeps no text.
ReadResult<std::string> checked(std::FILE* stream, ReadResult<std::string> result) {
    if (std::ferror(stream)) result.error = last_errno_or(std::errc::io_error);
    else if (!is_valid_utf8(result.value)) result.error = utf8_error();
    if (result.error) result.value.clear();
    return result;
}

// Reads the stream to its end; errors keep the system's errno.
ReadResult<std::string> read_to_end(std::FILE* stream) {
    ReadResult<std::string> result;
    char buffer[8192];
    errno = 0;
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, stream);
        result.value.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    return checked(stream, std::move(result));
}

}  // namespace

void write_out(std::string_view text) { write_to(stdout, text); }
void write_err(std::string_view text) {
    write_to(stderr, text);
    std::fflush(stderr);
}
void write_out_line(std::string_view text) {
    write_out(text);
    write_out("\n");
}
void write_err_line(std::string_view text) {
    write_to(stderr, text);
    write_err("\n");
}
void flush_out() { std::fflush(stdout); }

ReadResult<std::string> read_stdin_all() { return read_to_end(stdin); }

ReadResult<std::string> read_stdin_line() {
    ReadResult<std::string> result;
    errno = 0;
    for (;;) {
        int c = std::fgetc(stdin);
        if (c == EOF) break;
        if (c == '\n') break;
        result.value.push_back(static_cast<char>(c));
    }
    return checked(stdin, std::move(result));
}

ReadResult<std::string> read_text_file(const std::filesystem::path& file) {
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!stream) return {{}, last_errno_or(std::errc::io_error)};
    return read_to_end(stream.get());
}

std::string pad_right(std::string_view value, std::size_t width) {
    std::string out(value);
    std::size_t chars = count_chars(value);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

std::string pad_left(std::string_view value, std::size_t width) {
    std::size_t chars = count_chars(value);
    std::string out;
    if (chars < width) out.assign(width - chars, ' ');
    out += value;
    return out;
}

}  // namespace tavelo::cli
