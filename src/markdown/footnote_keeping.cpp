#include "markdown/footnote_keeping.h"

#include <cstddef>
#include <set>

#include "markdown/prescan.h"

namespace tavelo::markdown {
namespace {

// The label of a definition that `line` may start, or an empty view. Looser than the parser (any run of quote
// markers, list markers and blanks may come first), which only appends references that resolve to nothing.
std::string_view definition_label(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t>-+*0123456789.)");
    if (start == std::string_view::npos || line.substr(start, 2) != "[^") return {};
    const std::size_t label_start = start + 2;
    const std::size_t label_end = line.find_first_of(std::string_view("] \t\0", 4), label_start);
    if (label_end == std::string_view::npos || label_end == label_start || line.substr(label_end, 2) != "]:")
        return {};
    return line.substr(label_start, label_end - label_start);
}

bool is_footnote_reference_or_text(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_FOOTNOTE_REFERENCE || type == CMARK_NODE_TEXT;
}

}  // namespace

std::string references_to_every_definition(std::string_view markdown) {
    std::string paragraph;
    std::set<std::string_view> seen;
    for_each_line(markdown, [&](std::string_view line, std::size_t) {
        const std::string_view label = definition_label(line);
        if (label.empty() || !seen.insert(label).second) return;
        paragraph += paragraph.empty() ? "[^" : " [^";
        paragraph += label;
        paragraph += ']';
    });
    // The blank line ends whatever block the text ends in, except a code or HTML block left open.
    return paragraph.empty() ? paragraph : "\n\n" + paragraph + "\n";
}

bool remove_appended_references(cmark_node* root) {
    cmark_node* last = cmark_node_last_child(root);
    while (last && cmark_node_get_type(last) == CMARK_NODE_FOOTNOTE_DEFINITION) last = cmark_node_previous(last);
    if (!last || cmark_node_get_type(last) != CMARK_NODE_PARAGRAPH) return false;
    for (cmark_node* child = cmark_node_first_child(last); child; child = cmark_node_next(child))
        if (!is_footnote_reference_or_text(child)) return false;
    // Unlinked, not freed: the tree's nodes all go with the rendering's arena.
    cmark_node_unlink(last);
    return true;
}

}  // namespace tavelo::markdown
