// cmark-gfm appends every node with cmark_node_append_child, which walks all ancestors of the node it appends
// to, so a paragraph of many inline nodes inside thousands of nested block quotes or list items takes time
// quadratic in the text (40 KB of ">" then "<" took 7.5 s). No library setting bounds the depth, so a cheap
// scan does it before the parse.
//
// What is kept: every line whose containers stay within the bound reads as before, and so does everything
// inside containers the bound allows. On a line that would go deeper, the first marker past the bound is
// escaped with a backslash: it and the rest of its line are read as paragraph text, shown as written. The scan
// counts leading indentation as possible depth (a nested item is indented) but knows nothing of code blocks,
// so a code line indented past the bound that starts with a marker shows the backslash; no real note gets there.

#include "markdown/nesting_bound.h"

#include <cstddef>
#include <vector>

#include "markdown/prescan.h"

namespace tavelo::markdown {
namespace {

// Tree levels the scan lets a line reach, counting a block quote marker as one, a list item marker as two (the
// list and its item) and each column of indentation as one: 100 quotes, 33 items written on one line, 25 items
// nested by four-column indentation.
constexpr int kMaxDepth = 100;

// A line of one of "-", "*", "_" (three or more) and blanks is a rule or a heading underline, never a list; its
// markers must not be touched.
bool is_rule_line(std::string_view line) {
    char mark = 0;
    int count = 0;
    for (char c : line) {
        if (is_blank(c)) continue;
        if (c != '-' && c != '*' && c != '_') return false;
        if (mark && c != mark) return false;
        mark = c;
        ++count;
    }
    return count >= 3;
}

// Where the escaping backslash goes on this line: before the marker that takes the depth past the bound, or
// npos when the line stays within it.
std::size_t escape_position(std::string_view line) {
    int depth = 0;
    int column = 0;
    std::size_t i = 0;
    const std::size_t n = line.size();
    const auto ends_marker = [&](std::size_t at) { return at == n || is_blank(line[at]); };
    while (i < n) {
        if (is_blank(line[i])) {
            const int width = line[i] == '\t' ? 4 - column % 4 : 1;
            column += width;
            depth += width;
            ++i;
            continue;
        }
        std::size_t marker = i;  // where the backslash would go
        std::size_t after = i + 1;
        int levels = 1;
        const char c = line[i];
        if (c == '>') {
            // a block quote marker needs nothing after it
        } else if ((c == '-' || c == '+' || c == '*') && ends_marker(i + 1)) {
            levels = 2;
        } else if (c >= '0' && c <= '9') {
            std::size_t j = i;
            while (j < n && j - i < 9 && line[j] >= '0' && line[j] <= '9') ++j;
            if (j == n || (line[j] != '.' && line[j] != ')') || !ends_marker(j + 1)) return std::string_view::npos;
            marker = j;  // "1\." reads as text where "\1." would not
            after = j + 1;
            levels = 2;
        } else {
            return std::string_view::npos;
        }
        if (depth + levels > kMaxDepth) return is_rule_line(line) ? std::string_view::npos : marker;
        depth += levels;
        column += static_cast<int>(after - i);
        i = after;
    }
    return std::string_view::npos;
}

}  // namespace

std::string_view bound_nesting(std::string_view markdown, std::string& storage) {
    std::vector<std::size_t> escapes;
    for_each_line(markdown, [&](std::string_view line, std::size_t start) {
        // A line cannot pass the bound in fewer bytes than a quarter of it (a tab is four columns); most lines of
        // most notes end the work here.
        if (line.size() <= static_cast<std::size_t>(kMaxDepth) / 4) return;
        if (const std::size_t at = escape_position(line); at != std::string_view::npos) escapes.push_back(start + at);
    });
    return with_backslashes(markdown, escapes, storage);
}

}  // namespace tavelo::markdown
