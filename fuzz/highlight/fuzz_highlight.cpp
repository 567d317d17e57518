// Arbitrary bytes as a code block in one of a few syntaxes (chosen by the first byte): the result is either a
// failure (the caller's plain fallback) or HTML whose spans nest and whose text is exactly the code.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "highlight/highlight.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const languages[] = {"py", "c", "md", "html", "sh", "json", "yaml", "php", "js", "txt"};
    if (size == 0 || size > 4096) return 0;
    const auto& syntax = tavelo::highlight::find_syntax(languages[data[0] % std::size(languages)]);
    std::string_view code(reinterpret_cast<const char*>(data + 1), size - 1);
    auto result = tavelo::highlight::highlight_code(syntax, code);
    if (!result) return 0;
    const std::string& html = *result;
    long depth = 0;
    std::string text;
    for (std::size_t i = 0; i < html.size();) {
        if (html.compare(i, 6, "<span ") == 0) {
            ++depth;
            i = html.find('>', i);
            check(i != std::string::npos);
            ++i;
        } else if (html.compare(i, 7, "</span>") == 0) {
            check(--depth >= 0);
            i += 7;
        } else if (html[i] == '&') {
            auto semi = html.find(';', i);
            check(semi != std::string::npos);
            auto e = html.substr(i, semi - i + 1);
            text += e == "&amp;" ? "&" : e == "&lt;" ? "<" : e == "&gt;" ? ">" : e == "&#39;" ? "'" : e == "&quot;" ? "\"" : "?";
            i = semi + 1;
        } else {
            check(html[i] != '<' && html[i] != '>');
            text += html[i++];
        }
    }
    check(depth == 0);
    check(text == code);
    check(code.empty() || html.starts_with("<span class=\"hl-"));
    return 0;
}
