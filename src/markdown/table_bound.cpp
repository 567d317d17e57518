// Two costs of cmark-gfm's table extension grow faster than the text; a cheap scan over the whole text tells
// when a rendering must do without the extension.

#include "markdown/table_bound.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tavelo::markdown {
namespace {

// What the table bound below needs to know of each byte; one table lookup per byte keeps the scan over the
// whole text cheap next to the parse.
enum ByteClass : std::uint8_t {
    kLineEnd = 1,       // LF or CR
    kNotBlank = 2,      // anything but space and tab
    kNotTableChar = 4,  // not among the bytes a delimiter row is made of
    kDash = 8,
    kPipe = 16,
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (auto& c : classes) c = kNotBlank | kNotTableChar;
    classes['\n'] = classes['\r'] = kLineEnd;
    classes[' '] = classes['\t'] = 0;
    classes['\v'] = classes['\f'] = classes[':'] = classes['>'] = kNotBlank;
    classes['-'] = kNotBlank | kDash;
    classes['|'] = kNotBlank | kPipe;
    return classes;
}();

}  // namespace

// Two costs of the table extension grow faster than the text, and a text built for them would exhaust memory
// or hang a rendering:
// - every body row is padded to the header's width, so a wide header above many short lines makes millions
//   of cells from a few kilobytes (18 KB of text took 2.5 GB). The bound: each line after a delimiter row, up
//   to the next blank line, counted as a row as wide as the widest delimiter row so far. Cells written out in
//   the text cost a byte each at least, so only padding takes it past the text's size plus the allowance.
// - a row's cells are collected in quadratic time (one line of 50,000 "|" took 12 s). The bound: the square
//   of each line's "|" count, summed, which stays under the budget for any table up to 64 columns wide.
bool tables_may_blow_up(std::string_view markdown) {
    constexpr std::uint64_t kPaddedCellAllowance = 1u << 19;
    constexpr std::uint64_t kRowWorkAllowance = 1u << 24;
    const std::uint64_t cell_limit = markdown.size() + kPaddedCellAllowance;
    const std::uint64_t work_limit = 64 * static_cast<std::uint64_t>(markdown.size()) + kRowWorkAllowance;
    std::uint64_t columns = 0;
    std::uint64_t cells = 0;
    std::uint64_t work = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(markdown.data());
    const auto* const end = p + markdown.size();
    while (p != end) {
        // Line endings as the parser knows them: LF, CR LF and a lone CR.
        unsigned seen = 0;
        std::uint64_t pipes = 0;
        for (; p != end; ++p) {
            const unsigned c = kByteClasses[*p];
            if (c & kLineEnd) break;
            seen |= c;
            pipes += (c & kPipe) != 0;
        }
        if (p != end) p += (*p == '\r' && p + 1 != end && p[1] == '\n') ? 2 : 1;
        if (!(seen & kNotBlank)) {
            columns = 0;
            continue;
        }
        if ((cells += columns) > cell_limit) return true;
        if ((work += pipes * pipes) > work_limit) return true;
        // A table's delimiter row, possibly behind block quote markers and indentation; looser than the
        // parser's rule, which only makes the bound larger.
        if (pipes != 0 && (seen & kDash) && !(seen & kNotTableChar)) columns = std::max(columns, pipes + 1);
    }
    return false;
}

}  // namespace tavelo::markdown
