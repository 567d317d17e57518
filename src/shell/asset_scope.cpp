/*
 * Decides which files the asset protocol may serve. allow() resolves each folder to its real path
 * and appends it, with its hidden-name rule, to a list guarded by a mutex that lookup() also
 * takes. lookup() cuts the query and fragment, decodes the path strictly, resolves it with
 * realpath so a symbolic link is judged by its target, and then needs an existing regular file, a
 * picture extension and a root that holds it. It answers 404 for what cannot be found and 403 for
 * a file it refuses. has_picture_signature is a separate check of a file's first bytes.
 */
#include "shell/asset_scope.h"

#include <climits>
#include <cstdlib>
#include <utility>

#include "common/text.h"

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
        // A '%' near the end reads as -1 and fails, and "%00" is refused. For example, "%2F" gives
        // 2 and 15, so 2 * 16 + 15 = 47, which is '/'.
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        out += static_cast<char>(high * 16 + low);
        // This skips the two hex digits; the loop's ++i then moves past them.
        i += 2;
    }
    return true;
}

bool real_path(const std::filesystem::path& path, std::filesystem::path& out) {
    char buffer[PATH_MAX];
    // realpath needs the path to exist, so a missing file or folder fails here.
    if (!::realpath(path.c_str(), buffer)) return false;
    out = buffer;
    return true;
}

// Whether `path` lies at or below `root` and, when `hidden_refused`, no name between the two starts with ".".
bool root_holds(const std::filesystem::path& path, const std::filesystem::path& root, bool hidden_refused) {
    auto p = path.begin();
    // Both paths are walked in step. With root /home/u and path /home/u/.cache/a.png, p stops at
    // ".cache" once the root is used up.
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the trailing "" of a root written with a final separator
        if (p == path.end() || *p != *r) return false;
    }
    if (!hidden_refused) return true;
    for (; p != path.end(); ++p) {
        // Only names below the root are checked, so a root that is itself inside a hidden folder
        // still serves.
        if (p->native().starts_with('.')) return false;
    }
    return true;
}

}  // namespace

const char* picture_content_type(const std::filesystem::path& name) {
    static constexpr std::pair<std::string_view, const char*> kPictures[] = {
        {"png", "image/png"},     {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
        {"webp", "image/webp"},   {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"}, {"ico", "image/vnd.microsoft.icon"},
        {"avif", "image/avif"},
    };
    const std::string extension = name.extension().string();
    // extension() keeps the dot: "a.PNG" gives ".PNG", and substr(1) compares "PNG" without regard
    // to case. No extension, or a bare ".", is rejected here.
    if (extension.size() < 2) return nullptr;
    for (const auto& [known, type] : kPictures) {
        if (ascii_iequals(std::string_view(extension).substr(1), known)) return type;
    }
    return nullptr;
}

bool has_picture_signature(std::string_view content_type, std::string_view head) {
    using namespace std::string_view_literals;
    const auto at = [&](std::size_t offset, std::string_view bytes) {
        return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
    };
    if (content_type == "image/png") return at(0, "\x89PNG\r\n\x1a\n"sv);
    if (content_type == "image/jpeg") return at(0, "\xFF\xD8\xFF"sv);
    if (content_type == "image/gif") return at(0, "GIF87a"sv) || at(0, "GIF89a"sv);
    // Bytes 4 to 7 of a RIFF header hold a size, which is not checked.
    if (content_type == "image/webp") return at(0, "RIFF"sv) && at(8, "WEBP"sv);
    if (content_type == "image/bmp") return at(0, "BM"sv);
    if (content_type == "image/vnd.microsoft.icon") return at(0, "\0\0\1\0"sv) || at(0, "\0\0\2\0"sv);
    // Only the "ftyp" box name at offset 4 is checked; the brand that follows it is not.
    if (content_type == "image/avif") return at(4, "ftyp"sv);
    if (content_type == "image/svg+xml") {
        // Text: markup after an optional byte-order mark and blanks.
        std::string_view text = head.starts_with("\xEF\xBB\xBF"sv) ? head.substr(3) : head;
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        return first != std::string_view::npos && text[first] == '<';
    }
    return false;
}

Result<void> AssetScope::allow(const std::filesystem::path& dir, Hidden hidden) {
    std::filesystem::path real;
    if (!real_path(dir, real)) return fail("cannot resolve " + dir.string());
    std::error_code ec;
    if (!std::filesystem::is_directory(real, ec)) return fail(dir.string() + " is not a folder");
    std::lock_guard lock(mutex_);
    roots_.push_back({std::move(real), hidden});
    return {};
}

AssetLookup AssetScope::lookup(std::string_view encoded_path) const {
    // The cut comes before decoding, so an encoded "%3F" stays part of the file name.
    if (const auto cut = encoded_path.find_first_of("?#"); cut != std::string_view::npos) {
        encoded_path = encoded_path.substr(0, cut);
    }
    std::string decoded;
    if (!percent_decode(encoded_path, decoded) || decoded.empty() || decoded.front() != '/') return {404, {}};
    AssetLookup found;
    if (!real_path(decoded, found.path)) return {404, {}};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(found.path, ec)) return {404, {}};
    found.content_type = picture_content_type(found.path);
    // A file that exists but is not a picture gets 403, not 404.
    if (!found.content_type) return {403, {}};
    std::lock_guard lock(mutex_);
    // Roots are only ever added, and the first root that holds the file is enough.
    for (const Root& root : roots_) {
        if (root_holds(found.path, root.path, root.hidden == Hidden::refused)) {
            found.status = 200;
            return found;
        }
    }
    return {403, {}};
}

}  // namespace tavelo::shell
