/*
 * Splits a conformance file into SpecExample records with a three-state line machine. Outside an
 * example it keeps the latest heading as the section and waits for an opening fence. Inside one,
 * lines collect as Markdown until a lone ".", then as HTML until the closing fence. Each finished
 * example gets its 1-based number, and its arrows become tabs before it is stored. Reading stops
 * at the end-of-tests marker or at the end of the text.
 */
#include "spec_examples.h"

namespace tavelo::test_support {
namespace {

const std::string kFence(32, '`');

// Copies the text up to each arrow and puts a tab in its place. On the last round find gives npos,
// and substr clamps the length and appends the tail, so "a→b" becomes "a\tb".
std::string tabs_for_arrows(std::string_view text) {
    constexpr std::string_view arrow = "\xE2\x86\x92";  // U+2192
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0;;) {
        const std::size_t at = text.find(arrow, pos);
        out += text.substr(pos, at - pos);
        if (at == std::string_view::npos) return out;
        out += '\t';
        pos = at + arrow.size();
    }
}

}  // namespace

std::vector<SpecExample> read_spec_examples(std::string_view file_text) {
    std::vector<SpecExample> examples;
    std::string section;
    enum class Part { outside, markdown, html } part = Part::outside;
    SpecExample current;
    std::size_t pos = 0;
    while (pos < file_text.size()) {
        std::size_t end = file_text.find('\n', pos);
        if (end == std::string_view::npos) end = file_text.size();
        std::string_view line = file_text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Moves past the newline; on a final line without one, pos lands at size + 1 and the loop
        // ends.
        pos = end + 1;

        switch (part) {
            case Part::outside:
                if (line.starts_with("<!-- END TESTS -->")) return examples;
                if (line.starts_with(kFence + " example")) {
                    current = SpecExample{};
                    current.section = section;
                    // Skips the fence and the 8 characters of " example"; what remains after
                    // leading spaces is the extension, empty for core examples.
                    std::string_view rest = line.substr(kFence.size() + 8);
                    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                    current.extension = std::string(rest);
                    part = Part::markdown;
                } else if (line.starts_with("#")) {
                    // A heading needs 1 to 6 leading '#' and then a space, so "## Tabs" sets the
                    // section to "Tabs" while "#hashtag" or a line of only '#' is ignored.
                    std::size_t level = line.find_first_not_of('#');
                    if (level != std::string_view::npos && level <= 6 && line[level] == ' ')
                        section = std::string(line.substr(line.find_first_not_of(' ', level)));
                }
                break;
            case Part::markdown:
                if (line == ".") {
                    part = Part::html;
                } else {
                    current.markdown += line;
                    current.markdown += '\n';
                }
                break;
            case Part::html:
                if (line == kFence) {
                    current.number = static_cast<int>(examples.size()) + 1;
                    current.markdown = tabs_for_arrows(current.markdown);
                    current.html = tabs_for_arrows(current.html);
                    examples.push_back(std::move(current));
                    part = Part::outside;
                } else {
                    current.html += line;
                    current.html += '\n';
                }
                break;
        }
    }
    // An example whose closing fence never came is not added.
    return examples;
}

}  // namespace tavelo::test_support
