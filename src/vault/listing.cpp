// Scanning the vault for notes and putting them into the listing order.
#include "vault/listing.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "vault/note_file.h"
#include "vault/paths.h"

namespace fs = std::filesystem;

namespace tavelo {

namespace {

std::string slashes_forward(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The last part of a path, or "" when the path ends in ".." or is a bare root.
std::string final_part(const fs::path& path) {
    auto parts = vault_detail::path_parts(path);
    if (parts.empty() || parts.back() == ".." || parts.back() == "/") return {};
    return parts.back();
}

// A leading "." is part of the name, not an extension separator (".hidden.md" has the stem ".hidden").
std::string_view stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool is_note_file_name(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

bool is_skipped_folder_name(std::string_view name) {
    return !name.empty() && (name.front() == '.' || name.front() == '_');
}

void walk_folder(const fs::path& root, const fs::path& dir, std::vector<NoteWithBody>& out,
                 std::vector<platform::FileIdentity>& ancestors) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::directory_entry& entry = *it;
        const fs::path& path = entry.path();
        const std::string name = path.filename().native();

        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            if (is_skipped_folder_name(name)) continue;
            // Folder links are followed; one that leads back to a folder on the current path would make
            // the walk endless, so it is entered only where it is not an ancestor.
            auto id = platform::file_identity(path);
            if (id && std::find(ancestors.begin(), ancestors.end(), *id) != ancestors.end()) continue;
            if (id) ancestors.push_back(*id);
            walk_folder(root, path, out, ancestors);
            if (id) ancestors.pop_back();
            continue;
        }
        if (!is_note_file_name(name)) continue;

        auto text = vault_detail::read_text_file(path);
        if (!text) {
            log_message("warn", "vault", msg("unreadable note: {}", platform::path_to_text(path)));
            continue;
        }
        ParsedNote parsed = parse_note(*text);
        out.push_back(NoteWithBody{build_note_meta(root, path, parsed.frontmatter), std::move(parsed.body)});
    }
}

}  // namespace

std::string relative_path(const fs::path& root, const fs::path& path) {
    auto root_parts = vault_detail::path_parts(root);
    auto parts = vault_detail::path_parts(path);
    if (root_parts.size() > parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
        return slashes_forward(platform::path_to_text(path));
    std::string joined;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += parts[i];
    }
    return slashes_forward(to_valid_utf8(joined));
}

NoteMeta build_note_meta(const fs::path& root, const fs::path& path, const Frontmatter& frontmatter) {
    NoteMeta meta;
    meta.path = relative_path(root, path);
    meta.name = std::string(stem_of(to_valid_utf8(final_part(path))));
    auto slash = meta.path.rfind('/');
    if (slash == std::string::npos) meta.category = "Uncategorized";
    else if (slash == 0) meta.category = "/";
    else meta.category = meta.path.substr(0, slash);
    meta.title = frontmatter.title ? *frontmatter.title : meta.name;
    meta.tags = frontmatter.tags;
    if (frontmatter.updated) meta.updated = *frontmatter.updated;
    else meta.updated = platform::file_mtime_date(path).value_or("");
    return meta;
}

void walk_notes(const fs::path& root, const fs::path& dir, std::vector<NoteWithBody>& out) {
    std::vector<platform::FileIdentity> ancestors;
    if (auto id = platform::file_identity(dir)) ancestors.push_back(*id);
    walk_folder(root, dir, out, ancestors);
}

void sort_notes_by_category_name(std::vector<NoteWithBody>& items) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned: UTF-8 byte order.
    std::stable_sort(items.begin(), items.end(), [](const NoteWithBody& a, const NoteWithBody& b) {
        if (a.meta.category != b.meta.category) return byte_less(a.meta.category, b.meta.category);
        return byte_less(a.meta.name, b.meta.name);
    });
}

std::vector<NoteWithBody> list_notes_with_bodies(const fs::path& root) {
    std::vector<NoteWithBody> notes;
    walk_notes(root, root, notes);
    sort_notes_by_category_name(notes);
    return notes;
}

std::vector<NoteMeta> list_vault_notes(const fs::path& root) {
    std::vector<NoteMeta> metas;
    for (auto& note : list_notes_with_bodies(root)) metas.push_back(std::move(note.meta));
    return metas;
}

Result<NoteWithBody> read_note_meta(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_path(root, rel);
    if (!path) return path.take_error();
    auto text = vault_detail::read_text_file(*path);
    if (!text) return fail(msg("cannot read {}: {}", rel, text.error()));
    ParsedNote parsed = parse_note(*text);
    return NoteWithBody{build_note_meta(root, *path, parsed.frontmatter), std::move(parsed.body)};
}

}  // namespace tavelo
