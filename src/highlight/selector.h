#pragma once
// Scope selectors as injection selectors use them ("L:text.html - comment, source.js").

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::highlight::detail {

// A selector compiled to a matcher over the scope names of the current position (outermost first).
using ScopeMatcher = std::function<bool(const std::vector<std::string_view>&)>;

// One matcher per ","-separated alternative, each with its priority: -1 for "L:", 1 for "R:", else 0.
std::vector<std::pair<ScopeMatcher, int>> compile_selector(std::string_view selector);

}  // namespace tavelo::highlight::detail
