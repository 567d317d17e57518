#pragma once
// Highlight style sheets: the built-in colour themes and the class-based CSS written from them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavelo::highlight {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
};

struct FontStyle {
    bool bold = false;
    bool underline = false;
    bool italic = false;
};

// One selector of a theme item: a descendant path of scopes ("meta.diff.header", "punctuation...") and the
// scope paths it excludes.
struct ScopeSelector {
    std::vector<std::string> path;
    std::vector<std::vector<std::string>> excludes;
};

struct StyleModifier {
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::optional<FontStyle> font_style;
};

struct ThemeItem {
    std::vector<ScopeSelector> selectors;
    StyleModifier style;
};

struct Theme {
    std::optional<std::string> name;
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::vector<ThemeItem> items;
};

// Keyed by theme name ("InspiredGitHub", "base16-ocean.dark"); built anew on every call.
using ThemeSet = std::map<std::string, Theme>;
ThemeSet builtin_themes();

// The theme's style sheet for classes with the prefix "hl-".
std::string theme_to_css(const Theme& theme);

struct HighlightCssReply {
    std::string light;  // "InspiredGitHub"
    std::string dark;   // "base16-ocean.dark"
};

HighlightCssReply highlight_css();

// {"light": ..., "dark": ...} in that key order.
nlohmann::ordered_json to_json(const HighlightCssReply& reply);

}  // namespace tavelo::highlight
