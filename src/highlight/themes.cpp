// The built-in theme set, decoded from the compact table that scripts/convert-themes wrote.

#include <string_view>

#include "highlight/css.h"

namespace tavelo::highlight {

namespace {

// One theme rule as C strings from the included table: a selector list, two colours and a
// style-letter string.
struct RawItem {
    const char* scope;
    const char* foreground;
    const char* background;
    const char* font_style;
};

struct RawTheme {
    const char* key;
    const char* name;
    const char* foreground;
    const char* background;
    std::vector<RawItem> items;
};

// Reads exactly eight digits as four bytes in order, so "ff8000ff" gives {255, 128, 0, 255}. Any
// other length, including empty, yields no colour. Only digits and lowercase a–f decode correctly.
std::optional<Color> parse_colour(std::string_view hex) {
    if (hex.size() != 8) return std::nullopt;
    auto byte = [&](std::size_t i) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        return static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    };
    return Color{byte(0), byte(2), byte(4), byte(6)};
}

// Empty text leaves the style unset; otherwise the letters 'u', 'b' and 'i' anywhere in the text
// set their flags.
std::optional<FontStyle> parse_font_style(std::string_view text) {
    if (text.empty()) return std::nullopt;
    FontStyle fs;
    fs.underline = text.find('u') != std::string_view::npos;
    fs.bold = text.find('b') != std::string_view::npos;
    fs.italic = text.find('i') != std::string_view::npos;
    return fs;
}

// Runs of spaces, tabs and line feeds count as one separator, so no empty word is produced.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// A selector list as TextMate themes write it: selectors separated by ",", each a descendant path of scopes,
// optionally followed by "- path" exclusions.
std::vector<ScopeSelector> parse_selectors(std::string_view text) {
    std::vector<ScopeSelector> selectors;
    while (true) {
        auto comma = text.find(',');
        ScopeSelector sel;
        // Words go to the path until a "-" opens an exclusion, and every later word goes to that
        // exclusion.
        std::vector<std::string>* target = &sel.path;
        for (auto& word : split_words(text.substr(0, comma))) {
            if (word == "-") {
                sel.excludes.emplace_back();
                target = &sel.excludes.back();
            } else if (word.size() > 1 && word[0] == '-') {
                sel.excludes.emplace_back();
                target = &sel.excludes.back();
                target->push_back(word.substr(1));
            } else {
                target->push_back(std::move(word));
            }
        }
        // Blank segments are skipped, so "a,,b" yields two selectors.
        if (!sel.path.empty() || !sel.excludes.empty()) selectors.push_back(std::move(sel));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return selectors;
}

const std::vector<RawTheme>& raw_themes() {
    // A function-local static, so the table is built once, on the first call.
    static const std::vector<RawTheme> themes{
#include "highlight/data/themes.inc"
    };
    return themes;
}

}  // namespace

ThemeSet builtin_themes() {
    ThemeSet set;
    for (const auto& raw : raw_themes()) {
        Theme theme;
        // An empty name string leaves theme.name at its default.
        if (*raw.name) theme.name = raw.name;
        theme.foreground = parse_colour(raw.foreground);
        theme.background = parse_colour(raw.background);
        for (const auto& item : raw.items) {
            ThemeItem ti;
            ti.selectors = parse_selectors(item.scope);
            ti.style.foreground = parse_colour(item.foreground);
            ti.style.background = parse_colour(item.background);
            ti.style.font_style = parse_font_style(item.font_style);
            theme.items.push_back(std::move(ti));
        }
        set.emplace(raw.key, std::move(theme));
    }
    return set;
}

}  // namespace tavelo::highlight
