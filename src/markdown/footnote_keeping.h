#pragma once
// Keeping footnote definitions that nothing references. cmark-gfm frees those while it finishes the parse, and
// its interface has no way to keep them, so the text to parse gets a last paragraph that references every
// definition it may hold; the paragraph is taken out of the tree again before the tree is written.

#include <cmark-gfm.h>

#include <string>
#include <string_view>

namespace tavelo::markdown {

// The paragraph to append to `markdown` ("\n\n[^a] [^b]\n"), or an empty text when no line can start a footnote
// definition. A label that is no definition's stays an unresolved reference in that paragraph.
std::string references_to_every_definition(std::string_view markdown);

// Takes the appended paragraph out of the parsed tree. False when it is not where it must be, the last block
// before the definitions (a code or HTML block left open at the end of the text swallowed it): the text must
// then be parsed again without it.
bool remove_appended_references(cmark_node* root);

}  // namespace tavelo::markdown
