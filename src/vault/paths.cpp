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

Result<std::string> resolve_note_query(const fs::path& root, std::string_view query) {
    auto notes = list_vault_notes(root);
    std::string q = vault_detail::slashes_forward(query);
    std::string with_md = q.ends_with(".md") ? q : q + ".md";
    for (const auto& note : notes)
        if (note.path == q || note.path == with_md) return note.path;

    std::string key = trim_md_suffix(q);
    std::vector<const NoteMeta*> candidates;
    for (const auto& note : notes)
        if (ascii_iequals(note.name, key)) candidates.push_back(&note);
    if (candidates.empty()) return fail(msg("no note matches '{}'", query));
    if (candidates.size() == 1) return candidates.front()->path;
    std::string paths;
    for (const auto* note : candidates) {
        if (!paths.empty()) paths += ", ";
        paths += note->path;
    }
    return fail(msg("'{}' is ambiguous: {}", query, paths));
}

Result<std::string> read_note_raw(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_path(root, rel);
    if (!path) return path.take_error();
    auto text = platform::read_text_file(*path, vault_detail::not_utf8_note_text);
    if (!text) return fail(msg("cannot read {}: {}", rel, text.error()));
    return std::move(*text);
}

}  // namespace tavelo
