// Renders arbitrary bytes. Besides not crashing (and finishing in bounded time, which the runner's timeout
// checks), the HTML must be valid UTF-8, hold only the tags our writer makes (a note's own markup is text),
// carry no event-handler attribute, and no link or image target with a script-capable scheme.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "markdown/render.h"

using namespace tavelo;

namespace {

// Prints the reason and the whole HTML before aborting, so the crash log shows the offending
// output.
[[noreturn]] void fail_check(const char* what, std::string_view html) {
    std::fprintf(stderr, "%s: [%.*s]\n", what, static_cast<int>(html.size()), html.data());
    std::abort();
}

// Any other name fails, including an empty one, as in "<>" or "< p>".
bool is_our_tag(std::string_view name) {
    static constexpr std::string_view tags[] = {"p",  "em", "strong", "a",          "img", "code",  "pre",   "span",
                                                "ul", "ol", "li",     "blockquote", "h1",  "h2",    "h3",    "h4",
                                                "h5", "h6", "hr",     "br",         "del", "table", "thead", "tbody",
                                                "tr", "th", "td",     "sup",        "div", "input"};
    for (std::string_view tag : tags)
        if (tag == name) return true;
    return false;
}

// No on… name is listed, so any event-handler attribute fails here as a foreign attribute.
bool is_our_attribute(std::string_view name) {
    for (std::string_view attribute :
         {"href", "src", "alt", "title", "class", "id", "style", "type", "disabled", "checked", "start"})
        if (attribute == name) return true;
    return false;
}

void check_url(std::string_view url_value, std::string_view html) {
    // Lowercasing first also catches mixed case such as "JavaScript:". A data: target passes only
    // for the four listed image types; "data:image/svg+xml", for example, fails.
    const std::string url = ascii_lower(url_value);
    for (std::string_view scheme : {"javascript:", "vbscript:", "file:"})
        if (url.starts_with(scheme)) fail_check("script-capable target", html);
    if (url.starts_with("data:") && !url.starts_with("data:image/png") && !url.starts_with("data:image/gif") &&
        !url.starts_with("data:image/jpeg") && !url.starts_with("data:image/webp"))
        fail_check("data target", html);
}

// Attributes as our writer writes them: name="value", values attribute-escaped (no raw quote inside).
void check_attributes(std::string_view rest, std::string_view html) {
    // `rest` begins right after the tag name. Spaces and slashes are skipped, so "<br />" and
    // "<img … />" pass.
    std::size_t i = 0;
    while (true) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '/')) ++i;
        if (i >= rest.size() || rest[i] == '>') return;
        const std::size_t name_start = i;
        while (i < rest.size() && rest[i] != '=' && rest[i] != ' ' && rest[i] != '>') ++i;
        const std::string_view name = rest.substr(name_start, i - name_start);
        if (!is_our_attribute(name)) fail_check("foreign attribute", html);
        // The value must follow the name directly as =" ; unquoted or single-quoted values fail.
        if (i + 1 >= rest.size() || rest[i] != '=' || rest[i + 1] != '"') fail_check("attribute form", html);
        // The value ends at the next double quote, so a raw quote inside it would cut the value
        // short and push the remainder into the next round as a bogus attribute.
        const std::size_t close = rest.find('"', i + 2);
        if (close == std::string_view::npos) fail_check("unclosed attribute", html);
        if (name == "href" || name == "src") check_url(rest.substr(i + 2, close - i - 2), html);
        i = close + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input goes in unchecked, invalid UTF-8 included, and the output must still be valid
    // UTF-8.
    const std::string html = markdown_to_html(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!is_valid_utf8(html)) fail_check("invalid UTF-8", html);
    // Every '<' in the output is treated as a tag start, because the writer must escape a '<' that
    // belongs to text.
    for (std::size_t pos = html.find('<'); pos != std::string::npos; pos = html.find('<', pos + 1)) {
        const std::size_t end = html.find('>', pos);
        if (end == std::string::npos) fail_check("unclosed tag", html);
        std::string_view tag = std::string_view(html).substr(pos, end + 1 - pos);
        const bool closing = tag.starts_with("</");
        std::string_view name = tag.substr(closing ? 2 : 1);
        // The name ends at a space, slash or '>'; for example, "<br/>" gives the name "br" and
        // leaves "/>" for the attribute scan.
        name = name.substr(0, name.find_first_of(" />"));
        if (!is_our_tag(name)) fail_check("foreign tag", html);
        const std::string_view attributes = tag.substr((closing ? 2 : 1) + name.size());
        // A closing tag must be exactly "</name>", with no attributes or spaces.
        if (closing && attributes != ">") fail_check("closing tag form", html);
        check_attributes(attributes, html);
    }
    return 0;
}
