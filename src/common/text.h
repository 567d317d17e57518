#pragma once
// Text helpers shared by every module. Text is UTF-8 in std::string; comparison is byte-wise everywhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelo {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Trimming by the White_Space property, on whole UTF-8 characters.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Replaces each invalid sequence with U+FFFD, the way a lossy decoder does.
std::string to_valid_utf8(std::string_view bytes);

// Decodes one UTF-8 character at `pos` and advances `pos` past it; a byte that begins no valid sequence
// gives U+FFFD and advances by one.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// Only A-Z change, so positions in the lower-cased copy address the same bytes in the original.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Byte-wise order (std::string's own order is byte-wise too; this names the intent).
inline bool byte_less(std::string_view a, std::string_view b) { return a < b; }

// Every occurrence of a non-empty `from`, left to right, replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);


// Fills each "{}" of `pattern` with the next argument, in order: the message texts of the system are
// written as such templates, and this keeps them readable at the call site.
std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> args);

template <class... Args>
std::string msg(std::string_view pattern, const Args&... args) {
    return format_message(pattern, {std::string_view(args)...});
}

}  // namespace tavelo
