#pragma once
// Text helpers shared by every module. Text is UTF-8 in std::string; comparison is byte-wise everywhere.

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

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
// The same into `out`, whose room is kept: a loop over many texts allocates only when one is larger.
void ascii_lower_into(std::string_view text, std::string& out);
bool ascii_iequals(std::string_view a, std::string_view b);

// Byte-wise order (std::string's own order is byte-wise too; this names the intent).
inline bool byte_less(std::string_view a, std::string_view b) { return a < b; }

// Every occurrence of a non-empty `from`, left to right, replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

namespace detail {

// A "{" directly followed by "}" is one placeholder, read left to right ("{{}}" holds one).
constexpr std::size_t count_placeholders(std::string_view pattern) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '{' && pattern[i + 1] == '}') {
            ++count;
            ++i;
        }
    }
    return count;
}

// Deliberately not constexpr: reaching it while a pattern is checked at compile time stops the build, and
// the compiler's message names it.
inline void placeholder_count_differs_from_argument_count() {}

// A message pattern whose "{}" count is checked against the `count` arguments when the program is built.
template <std::size_t count>
class MessagePattern {
public:
    template <class Text>
        requires std::convertible_to<const Text&, std::string_view>
    consteval MessagePattern(const Text& text) : text_(text) {
        if (count_placeholders(text_) != count) placeholder_count_differs_from_argument_count();
    }
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

template <class T>
concept message_integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                          !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                          !std::same_as<T, char32_t>;

template <class T>
concept message_argument = message_integer<T> || std::convertible_to<const T&, std::string_view>;

// Integers are written as std::to_string writes them.
template <message_argument T>
auto message_text(const T& value) {
    if constexpr (message_integer<T>) {
        return std::to_string(value);
    } else {
        return std::string_view(value);
    }
}

std::string fill_message(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace detail

// Fills each "{}" of `pattern` with the next argument, in order: the message texts of the system are
// written as such templates, and this keeps them readable at the call site. The pattern is a literal, and
// a pattern whose "{}" count differs from the number of arguments does not compile.
template <detail::message_argument... Args>
std::string msg(std::type_identity_t<detail::MessagePattern<sizeof...(Args)>> pattern, const Args&... args) {
    return detail::fill_message(pattern.text(), {std::string_view(detail::message_text(args))...});
}

}  // namespace tavelo
