#pragma once
// What the scans over a text before its parse share: its lines as the parser cuts them, and a copy of the text
// with backslashes put in.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::markdown {

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Calls `visit(line, offset)` for every line of `text`, without its ending (LF, CR LF or a lone CR).
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        visit(text.substr(start, end - start), start);
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
}

// `text` with a backslash before each of the ascending offsets `at`, kept in `storage`; `text` itself when there
// are none.
std::string_view with_backslashes(std::string_view text, const std::vector<std::size_t>& at, std::string& storage);

}  // namespace tavelo::markdown
