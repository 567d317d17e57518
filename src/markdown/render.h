#pragma once
// Markdown (CommonMark with tables, footnotes, strikethrough and task lists) to an HTML fragment for the
// preview and for "show --html". Code blocks come out highlighted with "hl-" classes; raw HTML written in a
// note comes out as escaped text, so a note's markup never becomes live markup.

#include <string>
#include <string_view>

namespace tavelo {

// Never fails; safe to call from several threads at once. Callers pass a note's body (no front matter).
std::string markdown_to_html(std::string_view markdown);

}  // namespace tavelo
