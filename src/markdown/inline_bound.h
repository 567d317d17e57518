#pragma once
// The bound on what cmark-gfm's inline parser may cost for one paragraph.

#include <string>
#include <string_view>

namespace tavelo::markdown {

// The text to parse in place of `markdown`: the text itself, or, when a paragraph would take the inline parser
// time far beyond its size, a copy (kept in `storage`) in which the markup that costs it is escaped.
std::string_view bound_inline_work(std::string_view markdown, std::string& storage);

}  // namespace tavelo::markdown
