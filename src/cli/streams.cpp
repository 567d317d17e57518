// Standard streams through C stdio: the plugin runner writes its lines through the same stdio streams,
// so our lines and its lines come out in the order they were written.

#include "cli/streams.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/text.h"
#include "platform/platform.h"

namespace tavelo::cli {

namespace {

void write_to(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// A read is good when the stream saw no error and the text is valid UTF-8; a bad one keeps no text.
Result<std::string> checked(std::FILE* stream, std::string text) {
    if (std::ferror(stream)) return fail(platform::error_text(errno != 0 ? errno : EIO));
    if (!is_valid_utf8(text)) return fail(std::string(platform::not_utf8_stream_text));
    return text;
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

Result<std::string> read_stdin_all() {
    std::string text;
    char buffer[8192];
    errno = 0;
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    return checked(stdin, std::move(text));
}

Result<std::string> read_stdin_line() {
    std::string line;
    errno = 0;
    for (;;) {
        int c = std::fgetc(stdin);
        if (c == EOF) break;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    return checked(stdin, std::move(line));
}

std::string visible_controls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto shown_as_code = [&](std::string& out, unsigned code) {
        out += "\\x";
        out += hex[code >> 4];
        out += hex[code & 15];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            shown_as_code(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080-U+009F, whose UTF-8 form is 0xC2 and the code point itself.
            shown_as_code(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

bool output_is_terminal() {
    static const bool terminal = platform::stdout_is_terminal();
    return terminal;
}

std::string shown(std::string_view text) { return output_is_terminal() ? visible_controls(text) : std::string(text); }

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
