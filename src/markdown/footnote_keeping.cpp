#include "markdown/footnote_keeping.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "common/text.h"
#include "markdown/node_fields.h"
#include "markdown/prescan.h"

namespace tavelo::markdown {
namespace {

// Ends the label as written in a renamed repeated label; no note writes it in a label.
constexpr char kRenameMark = '\x1F';

constexpr std::array<bool, 256> kMayLead = [] {
    std::array<bool, 256> lead{};
    for (unsigned char c : std::string_view(" \t>-+*0123456789.)")) lead[c] = true;
    return lead;
}();

// Where the label of a definition that `line` may start lies in it, or npos. Looser than the parser (any run of
// quote markers, list markers and blanks may come first), which only appends references that resolve to nothing.
std::pair<std::size_t, std::size_t> definition_label(std::string_view line) {
    constexpr std::pair<std::size_t, std::size_t> none{std::string_view::npos, 0};
    std::size_t start = 0;
    while (start < line.size() && line[start] != '[' && kMayLead[static_cast<unsigned char>(line[start])]) ++start;
    if (line.substr(start, 2) != "[^") return none;
    const std::size_t label_start = start + 2;
    const std::size_t label_end = line.find_first_of(std::string_view("] \t\0", 4), label_start);
    if (label_end == std::string_view::npos || label_end == label_start || line.substr(label_end, 2) != "]:")
        return none;
    return {label_start, label_end - label_start};
}

bool is_footnote_reference_or_text(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_FOOTNOTE_REFERENCE || type == CMARK_NODE_TEXT;
}

}  // namespace

PreparedText with_every_definition_referenced(std::string_view markdown, bool rename_repeated) {
    PreparedText prepared;
    // Most notes have no footnotes at all.
    if (markdown.find("[^") == std::string_view::npos) return prepared;
    std::string paragraph;
    std::set<std::string_view> referenced;
    std::map<std::string, std::size_t> seen;  // by the label in ASCII lower case, as the parser folds it (nearly)
    std::size_t copied = 0;
    const auto reference = [&](std::string_view label, std::string_view suffix) {
        paragraph += paragraph.empty() ? "[^" : " [^";
        paragraph += label;
        paragraph += suffix;
        paragraph += ']';
    };
    for_each_line(markdown, [&](std::string_view line, std::size_t offset) {
        const auto [at, size] = definition_label(line);
        if (at == std::string_view::npos) return;
        const std::string_view label = line.substr(at, size);
        std::string folded = ascii_lower(label);
        const std::size_t count = seen[folded]++;
        prepared.repeated = prepared.repeated || count != 0;
        prepared.labels.insert(std::move(folded));
        if (count == 0 || !rename_repeated) {
            if (referenced.insert(label).second) reference(label, {});
            return;
        }
        const std::string suffix = kRenameMark + std::to_string(count);
        prepared.text.append(markdown.substr(copied, offset + at + size - copied));
        prepared.text += suffix;
        copied = offset + at + size;
        reference(label, suffix);
        ++prepared.renamed;
    });
    if (paragraph.empty()) return {};
    prepared.text.append(markdown.substr(copied));
    // The blank line ends whatever block the text ends in, except a code or HTML block left open.
    prepared.text += "\n\n" + paragraph + "\n";
    return prepared;
}

bool keeps_every_definition(cmark_node* root, const PreparedText& prepared) {
    if (prepared.repeated) return false;
    std::set<std::string> kept;
    for (cmark_node* last = cmark_node_last_child(root);
         last && cmark_node_get_type(last) == CMARK_NODE_FOOTNOTE_DEFINITION; last = cmark_node_previous(last))
        kept.insert(ascii_lower(node::literal(last)));
    return std::includes(kept.begin(), kept.end(), prepared.labels.begin(), prepared.labels.end());
}

Appended remove_appended_references(cmark_node* root, const PreparedText& prepared) {
    cmark_node* last = cmark_node_last_child(root);
    std::set<std::string> labels;
    std::vector<std::string_view> renamed_labels;
    for (; last && cmark_node_get_type(last) == CMARK_NODE_FOOTNOTE_DEFINITION; last = cmark_node_previous(last)) {
        const std::string_view label = node::literal(last);
        if (label.find(kRenameMark) != std::string_view::npos)
            renamed_labels.push_back(written_label(label));
        else
            labels.insert(ascii_lower(label));
    }
    if (!last || cmark_node_get_type(last) != CMARK_NODE_PARAGRAPH) return Appended::swallowed;
    for (cmark_node* child = cmark_node_first_child(last); child; child = cmark_node_next(child))
        if (!is_footnote_reference_or_text(child)) return Appended::swallowed;
    if (renamed_labels.size() != prepared.renamed) return Appended::misplaced;
    for (std::string_view label : renamed_labels)
        if (!labels.contains(ascii_lower(label))) return Appended::misplaced;
    // Unlinked, not freed: the tree's nodes all go with the rendering's arena.
    cmark_node_unlink(last);
    return Appended::removed;
}

std::string_view written_label(std::string_view label) {
    return label.substr(0, label.find(kRenameMark));
}

}  // namespace tavelo::markdown
