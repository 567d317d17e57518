#pragma once
// Small rules on vault-relative path texts that several operations share (internal to the module).

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::vault_detail {

// Callers may write "\" for "/"; the rules read both alike.
inline std::string slashes_forward(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Whether any "/"-separated part of the text is exactly one of `names`.
inline bool has_part(std::string_view text, std::initializer_list<std::string_view> names) {
    for (std::size_t start = 0;;) {
        auto slash = text.find('/', start);
        auto part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (std::find(names.begin(), names.end(), part) != names.end()) return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// An ASCII letter followed by ":", as in C:/notes or C:a.md.
inline bool has_drive_prefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The path's parts without empty and "." parts, so that "a//b/./c" and "a/b/c" compare equal.
inline std::vector<std::string> path_parts(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const auto& s = part.native();
        if (s.empty() || s == ".") continue;
        parts.push_back(s);
    }
    return parts;
}

// The last part of a path, or "" when the path ends in ".." or is a bare root.
inline std::string final_part(const std::filesystem::path& path) {
    std::string last = path.filename().native();
    if (!last.empty() && last != "." && last != "..") return last;
    auto parts = path_parts(path);
    if (parts.empty() || parts.back() == ".." || parts.back() == "/") return {};
    return parts.back();
}

// A path below the root as the walk forms it: "<root>/<a>/<b>" with no empty or "." parts, as the part
// after "<root>/". Paths of any other shape are taken apart part by part instead.
inline std::optional<std::string_view> plain_remainder_text(std::string_view r, std::string_view p) {
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    if (r.empty() || r == "." || r == "/" || p.size() <= r.size() + 1 || !p.starts_with(r) || p[r.size()] != '/')
        return std::nullopt;
    std::string_view rest = p.substr(r.size() + 1);
    if (rest.front() == '/' || rest.back() == '/' || rest.starts_with("./") || rest.ends_with("/.") || rest == "." ||
        rest.find("//") != std::string_view::npos || rest.find("/./") != std::string_view::npos)
        return std::nullopt;
    return rest;
}

inline std::optional<std::string_view> plain_remainder(const std::filesystem::path& root,
                                                       const std::filesystem::path& path) {
    return plain_remainder_text(root.native(), path.native());
}

}  // namespace tavelo::vault_detail
