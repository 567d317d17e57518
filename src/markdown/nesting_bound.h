#pragma once
// The bound on how deep a text may nest block containers (block quotes, lists) before it is parsed.

#include <string>
#include <string_view>

namespace tavelo::markdown {

// The text to parse in place of `markdown`: the text itself, or, when a line opens containers deeper than any real
// note does, a copy (kept in `storage`) in which the marker that would go past the bound is escaped on each such
// line, so that the rest of that line is read as paragraph text.
std::string_view bound_nesting(std::string_view markdown, std::string& storage);

}  // namespace tavelo::markdown
