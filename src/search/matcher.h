#pragma once
// The exact byte matcher behind every substring test, count and mark of the search.

#include <cstddef>
#include <string_view>

namespace tavelo::detail {

struct Occurrences {
    std::size_t count = 0;
    std::size_t first = std::string_view::npos;
};

// Leftmost non-overlapping occurrences of a non-empty `needle` starting at or after `from`; with
// `first_only` the scan stops at the first one.
Occurrences scan_occurrences(std::string_view haystack, std::string_view needle, std::size_t from,
                             bool first_only);

inline bool contains(std::string_view haystack, std::string_view needle) {
    return scan_occurrences(haystack, needle, 0, true).count != 0;
}

}  // namespace tavelo::detail
