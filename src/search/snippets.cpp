// Snippets: a window of the body around a needle's first match, HTML-escaped, with every match inside
// the window wrapped in <mark>.

#include <string>
#include <string_view>

#include "common/text.h"
#include "search/matcher.h"
#include "search/search.h"

namespace tavelo {
namespace {

constexpr std::size_t context_bytes = 70;
constexpr std::string_view ellipsis = "\u2026";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One pass that gives the same text as replacing "&", then "<", then ">", and that also turns line
// feeds into blanks (none of the replacements or the marks holds a line feed, so doing it here equals
// doing it on the finished snippet).
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\n': out += ' '; break;
            default: out += c;
        }
    }
}

}  // namespace

std::string make_snippet(std::string_view body, std::string_view body_lower, std::string_view needle,
                         std::size_t pos) {
    const std::size_t n = needle.size();
    // Only the search's own matches are meant here; anything else gets no snippet rather than a bad cut.
    if (n == 0 || body_lower.size() != body.size() || pos > body.size() || n > body.size() - pos ||
        body_lower.substr(pos, n) != needle)
        return {};
    std::size_t start = 0;
    if (pos > context_bytes) {
        start = pos - context_bytes;
        while (start > 0 && is_continuation_byte(body[start])) --start;
    }
    std::size_t end = pos + n + context_bytes;
    if (end >= body.size()) {
        end = body.size();
    } else {
        while (end < body.size() && is_continuation_byte(body[end])) ++end;
    }

    std::string out;
    out.reserve(end - start + 32);
    if (start > 0) out += ellipsis;
    const std::string_view window_lower = body_lower.substr(start, end - start);
    std::size_t cursor = 0;  // relative to the window
    while (cursor < window_lower.size()) {
        const detail::Occurrences match = detail::scan_occurrences(window_lower, needle, cursor, true);
        if (match.count == 0) break;
        append_escaped(out, body.substr(start + cursor, match.first - cursor));
        out += "<mark>";
        append_escaped(out, body.substr(start + match.first, n));
        out += "</mark>";
        cursor = match.first + n;
    }
    append_escaped(out, body.substr(start + cursor, end - start - cursor));
    if (end < body.size()) out += ellipsis;
    return out;
}

std::string snippet_as_text(std::string_view snippet, std::string_view mark_start, std::string_view mark_end) {
    std::string text = replace_all(std::string(snippet), "<mark>", mark_start);
    text = replace_all(std::move(text), "</mark>", mark_end);
    text = replace_all(std::move(text), "&lt;", "<");
    text = replace_all(std::move(text), "&gt;", ">");
    return replace_all(std::move(text), "&amp;", "&");
}

}  // namespace tavelo
