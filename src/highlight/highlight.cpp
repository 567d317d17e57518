// Until the grammar engine lands, the library holds only "Plain Text": one span for "text.plain".

#include "highlight/highlight.h"

#include "common/text.h"

namespace tavelo::highlight {

const std::vector<SyntaxInfo>& syntax_library() {
    static const std::vector<SyntaxInfo> library{{"Plain Text", "text.plain", {"txt"}}};
    return library;
}

const SyntaxInfo& find_syntax(std::string_view token) {
    const auto& lib = syntax_library();
    token = trim_white_space(token);
    for (auto it = lib.rbegin(); it != lib.rend(); ++it)
        for (const auto& ext : it->extensions)
            if (ascii_iequals(ext, token)) return *it;
    for (auto it = lib.rbegin(); it != lib.rend(); ++it)
        if (ascii_iequals(it->name, token)) return *it;
    return lib.front();
}

Result<std::string> highlight_code(const SyntaxInfo& syntax, std::string_view code) {
    std::string out;
    if (code.empty()) return out;
    out += "<span class=\"";
    std::string_view scope = syntax.scope;
    bool first = true;
    while (!scope.empty()) {
        auto dot = scope.find('.');
        if (!first) out += ' ';
        out += "hl-";
        out += scope.substr(0, dot);
        first = false;
        scope = dot == std::string_view::npos ? std::string_view() : scope.substr(dot + 1);
    }
    out += "\">";
    for (char c : code) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&#39;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    out += "</span>";
    return out;
}

}  // namespace tavelo::highlight
