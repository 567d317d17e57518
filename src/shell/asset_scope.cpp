#include "shell/asset_scope.h"

#include <climits>
#include <cstdlib>

namespace tavelo::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict decoding: a malformed escape or an escaped NUL makes the whole path unusable rather than guessed at.
bool percent_decode(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool real_path(const std::filesystem::path& path, std::filesystem::path& out) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return false;
    out = buffer;
    return true;
}

bool is_at_or_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the trailing "" of a root written with a final separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

Result<void> AssetScope::allow(const std::filesystem::path& dir) {
    std::filesystem::path real;
    if (!real_path(dir, real)) return fail("cannot resolve " + dir.string());
    std::error_code ec;
    if (!std::filesystem::is_directory(real, ec)) return fail(dir.string() + " is not a folder");
    std::lock_guard lock(mutex_);
    roots_.push_back(std::move(real));
    return {};
}

AssetLookup AssetScope::lookup(std::string_view encoded_path) const {
    if (const auto cut = encoded_path.find_first_of("?#"); cut != std::string_view::npos) {
        encoded_path = encoded_path.substr(0, cut);
    }
    std::string decoded;
    if (!percent_decode(encoded_path, decoded) || decoded.empty() || decoded.front() != '/') return {404, {}};
    AssetLookup found;
    if (!real_path(decoded, found.path)) return {404, {}};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(found.path, ec)) return {404, {}};
    std::lock_guard lock(mutex_);
    for (const auto& root : roots_) {
        if (is_at_or_below(found.path, root)) {
            found.status = 200;
            return found;
        }
    }
    return {403, {}};
}

}  // namespace tavelo::shell
