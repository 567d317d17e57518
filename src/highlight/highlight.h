#pragma once
// Class-based code highlighting: the syntax library and the line-by-line HTML generator.
// The library is created on first use (thread-safe); each grammar is prepared when a block first needs it.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tavelo::highlight {

struct SyntaxInfo {
    std::string name;                     // "Plain Text", "Python", ...
    std::string scope;                    // top-level scope, "text.plain", "source.python", ...
    std::vector<std::string> extensions;  // file extensions without the dot
};

// The syntax for a code block's info-string token: trimmed of White_Space, then matched whole against
// extensions, then names (ASCII case ignored, last syntax first); "Plain Text" when nothing matches.
const SyntaxInfo& find_syntax(std::string_view token);

// Every syntax of the library, in library order ("Plain Text" first).
const std::vector<SyntaxInfo>& syntax_library();

// The code as class-based HTML: cut into lines after each line feed (a last piece without one is a line too), fed
// one by one with the parse state carried; a span per scope occurrence whose classes are the scope's dot-separated
// parts with the prefix "hl-"; text escaped (& < > ' "); every span still open closed after the last line. Empty
// code gives empty HTML. Fails when the engine cannot handle a line (invalid UTF-8, a regex that does not compile,
// the regex retry limit); the caller then writes the escaped code instead.
Result<std::string> highlight_code(const SyntaxInfo& syntax, std::string_view code);

}  // namespace tavelo::highlight
