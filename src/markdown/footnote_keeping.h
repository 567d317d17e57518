#pragma once
// Keeping every footnote definition. cmark-gfm frees a definition that nothing references, and the second of two
// with the same label, while it finishes the parse, and its interface has no way to keep them. So the text to parse
// gets a last paragraph that references every label a definition may have, and each repeated label is made unique;
// the paragraph is taken out of the tree again before the tree is written, and the writer shows labels as written.

#include <cmark-gfm.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace tavelo::markdown {

struct PreparedText {
    std::string text;              // empty when no line can start a footnote definition
    std::size_t renamed = 0;       // repeated labels made unique
    std::set<std::string> labels;  // every label a definition may have, in ASCII lower case
    bool repeated = false;         // some label starts more than one line
};

// `markdown` with the references appended ("\n\n[^a] [^b]\n") and, when `rename_repeated`, every definition label
// after the first of its kind made unique. A label that is no definition's stays an unresolved reference.
PreparedText with_every_definition_referenced(std::string_view markdown, bool rename_repeated);

// Whether the tree of the text as it is holds a definition for every label `prepared` found, none repeated; the
// text need not be parsed again then.
bool keeps_every_definition(cmark_node* root, const PreparedText& prepared);

enum class Appended {
    removed,    // the tree is complete
    swallowed,  // a code or HTML block left open at the end of the text holds the paragraph
    misplaced,  // a renamed label is no definition's beside the one it repeats (it was in code): try without
};

// Takes the appended paragraph out of the tree of `prepared`'s text.
Appended remove_appended_references(cmark_node* root, const PreparedText& prepared);

// A definition's label as the note writes it.
std::string_view written_label(std::string_view label);

}  // namespace tavelo::markdown
