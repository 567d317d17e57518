// The rules that turn vault-relative texts into files inside the vault, and note lookup by name.
#include "vault/paths.h"

#include "common/text.h"
#include "platform/platform.h"
#include "vault/listing.h"
#include "vault/note_file.h"
#include "vault/path_text.h"

namespace fs = std::filesystem;

namespace tavelo {

Result<fs::path> resolve_note_path(const fs::path& root, std::string_view rel) {
    auto refused = [&] { return fail(msg("invalid note path: {}", rel)); };
    if (rel.empty()) return refused();
    // The file system reads a path only up to a zero byte: "..\0" would name the vault's parent and
    // "a.md\0x" the note a.md, behind every check below.
    if (rel.find('\0') != std::string_view::npos) return refused();
    std::string copy = vault_detail::slashes_forward(rel);
    if (copy.front() == '/') return refused();
    if (vault_detail::has_part(copy, {".", ".."})) return refused();
    if (vault_detail::has_drive_prefix(copy)) return refused();
    return root / copy;
}

Result<fs::path> resolve_note_file(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_path(root, rel);
    if (!path) return path;
    std::error_code ec;
    if (fs::is_directory(*path, ec)) return fail(msg("not a note: {} is a folder", rel));
    return path;
}

Result<std::string> normal_note_path(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_path(root, rel);
    if (!path) return path.take_error();
    return relative_path(root, *path);
}

std::string trim_slashes(std::string_view text) {
    auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

std::string trim_md_suffix(std::string_view text) {
    while (text.ends_with(".md")) text.remove_suffix(3);
    return std::string(text);
}

std::string sanitize_note_name(std::string_view name) {
    std::string cleaned = trim_md_suffix(trim_white_space(name));
    for (char& c : cleaned) {
        switch (c) {
            case '/': case '\\': case '*': case ':': case '?': case '"': case '<': case '>': case '|':
                c = '-';
                break;
            default:
                break;
        }
    }
    return cleaned;
}

Result<std::string> resolve_note_query(const NoteScan& scan, std::string_view query) {
    // The note is looked for in the listing's order, from the place of each note alone: neither path nor
    // name depends on the front matter, so none is parsed.
    scan.log_unreadable();
    std::string q = vault_detail::slashes_forward(query);
    std::string with_md = q.ends_with(".md") ? q : q + ".md";
    std::string key = trim_md_suffix(q);
    std::vector<NoteMeta> candidates;
    for (const ScannedNote& note : scan.notes()) {
        // A note that links outside the vault is still named, so that what refuses it can say why.
        if (!note.readable && !note.outside_vault) continue;
        NoteMeta place = note_place(scan.root(), note.path);
        // Every note path ends in ".md", so any note the path names gives the same answer.
        if (place.path == q || place.path == with_md) return place.path;
        if (ascii_iequals(place.name, key)) candidates.push_back(std::move(place));
    }
    if (candidates.empty()) return fail(msg("no note matches '{}'", query));
    if (candidates.size() == 1) return candidates.front().path;
    sort_notes_by_category_name(candidates);
    std::string paths;
    for (const NoteMeta& note : candidates) {
        if (!paths.empty()) paths += ", ";
        paths += note.path;
    }
    return fail(msg("'{}' is ambiguous: {}", query, paths));
}

Result<std::string> resolve_note_query(const fs::path& root, std::string_view query) {
    return resolve_note_query(scan_vault(root), query);
}

Result<fs::path> resolve_note_within_vault(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_path(root, rel);
    if (!path) return path;
    if (!lies_within_vault(root, *path)) return fail(msg("note links outside the vault: {}", rel));
    return path;
}

Result<std::string> read_note_raw(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_file(root, rel);
    if (!path) return path.take_error();
    auto text = platform::read_text_file(*path, vault_detail::not_utf8_note_text);
    if (!text) return fail(msg("cannot read {}: {}", rel, text.error()));
    return std::move(*text);
}

}  // namespace tavelo
