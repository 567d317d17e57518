#pragma once
// Writes a parsed cmark-gfm tree as the preview's HTML fragment.

#include <cmark-gfm.h>

#include <cstddef>
#include <string>

namespace tavelo::markdown {

// `source_size` is the Markdown's length (it sizes the output buffer); `tasklist` is the attached task-list
// extension, or null when it is not attached.
std::string write_html(cmark_node* root, std::size_t source_size, const cmark_syntax_extension* tasklist);

}  // namespace tavelo::markdown
