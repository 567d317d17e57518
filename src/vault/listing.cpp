// Scanning the vault for notes and putting them into the listing order.
#include "vault/listing.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <type_traits>

#include "common/parallel.h"
#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "vault/note_file.h"
#include "vault/path_text.h"
#include "vault/paths.h"

namespace fs = std::filesystem;

namespace tavelo {

namespace {

// A path below the root as the walk forms it: "<root>/<a>/<b>" with no empty or "." parts. Paths of
// any other shape are taken apart part by part.
std::optional<std::string_view> plain_remainder(const fs::path& root, const fs::path& path) {
    std::string_view r = root.native();
    std::string_view p = path.native();
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    if (r.empty() || r == "." || r == "/" || p.size() <= r.size() + 1 || !p.starts_with(r) || p[r.size()] != '/')
        return std::nullopt;
    std::string_view rest = p.substr(r.size() + 1);
    if (rest.front() == '/' || rest.back() == '/' || rest.starts_with("./") || rest.ends_with("/.") || rest == "." ||
        rest.find("//") != std::string_view::npos || rest.find("/./") != std::string_view::npos)
        return std::nullopt;
    return rest;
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

// The folder walk only gathers the note files, in the walk's order; reading them comes after.
void collect_note_files(const fs::path& dir, std::vector<fs::path>& files,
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
            collect_note_files(path, files, ancestors);
            if (id) ancestors.pop_back();
            continue;
        }
        if (is_note_file_name(name)) files.push_back(path);
    }
}

// A vault-relative path reads a backslash as "/", so a file or folder name below the root that holds one
// (possible on Linux) gives a listed path that names another file: no verb could reach the note by it.
// Such a note is left out as unreadable rather than listed under a path that leads elsewhere.
bool holds_backslash_below_root(const fs::path& root, const fs::path& path) {
    if (auto rest = plain_remainder(root, path)) return rest->find('\\') != std::string_view::npos;
    auto root_parts = vault_detail::path_parts(root);
    auto parts = vault_detail::path_parts(path);
    return std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(std::min(root_parts.size(), parts.size())),
                       parts.end(), [](const std::string& part) { return part.find('\\') != std::string::npos; });
}

// Reading and parsing dominate a listing, and each note is independent of the others, so large vaults
// are read by several threads into slots that keep the walk's order; warnings are logged afterwards in
// that same order, so the result and the log are exactly those of one thread reading note by note.
// `read(path, buffer)` gives a note's slot, empty for an unreadable note; `buffer` is the thread's own,
// kept from note to note so that a read whose text is not kept allocates nothing.
template <class Slot, class Read>
std::vector<Slot> read_note_files(const std::vector<fs::path>& files, const Read& read) {
    std::vector<Slot> slots(files.size());
    std::string buffers[most_parallel_threads];
    parallel_batches(files.size(), 64, [&](std::size_t thread, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            // An exception must not escape a worker thread; a note too large to hold is unreadable.
            try {
                slots[i] = read(files[i], buffers[thread]);
            } catch (const std::exception&) {
                slots[i] = Slot{};
            }
        }
    });
    return slots;
}

// The one test of a readable note for every walk: a name that a vault path can reach, and its whole text,
// read into `buffer`, is UTF-8.
bool read_note_text(const fs::path& root, const fs::path& path, std::string& buffer) {
    return !holds_backslash_below_root(root, path) && platform::read_file_into(path, buffer) && is_valid_utf8(buffer);
}

// Every note file under `dir`, read by `read`, with a warning for each unreadable one, in the walk's order.
template <class Slot, class Read>
std::vector<Slot> walk_and_read(const fs::path& dir, const Read& read) {
    std::vector<platform::FileIdentity> ancestors;
    if (auto id = platform::file_identity(dir)) ancestors.push_back(*id);
    std::vector<fs::path> files;
    collect_note_files(dir, files, ancestors);
    std::vector<Slot> slots = read_note_files<Slot>(files, read);
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!slots[i]) log_message("warn", "vault", msg("unreadable note: {}", platform::path_to_text(files[i])));
    return slots;
}

template <class Note>
const NoteMeta& meta_of(const Note& note) {
    if constexpr (std::is_same_v<Note, NoteMeta>) return note;
    else return note.meta;
}

// Stable, so notes of one category and name keep the walk's order.
template <class Note>
void sort_by_category_name(std::vector<Note>& items) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned: UTF-8 byte order.
    std::stable_sort(items.begin(), items.end(), [](const Note& a, const Note& b) {
        const NoteMeta& x = meta_of(a);
        const NoteMeta& y = meta_of(b);
        if (x.category != y.category) return byte_less(x.category, y.category);
        return byte_less(x.name, y.name);
    });
}

}  // namespace

std::string relative_path(const fs::path& root, const fs::path& path) {
    if (auto rest = plain_remainder(root, path)) return vault_detail::slashes_forward(to_valid_utf8(*rest));
    auto root_parts = vault_detail::path_parts(root);
    auto parts = vault_detail::path_parts(path);
    if (root_parts.size() > parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
        return vault_detail::slashes_forward(platform::path_to_text(path));
    std::string joined;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += parts[i];
    }
    return vault_detail::slashes_forward(to_valid_utf8(joined));
}

NoteMeta build_note_meta(const fs::path& root, const fs::path& path, const Frontmatter& frontmatter) {
    NoteMeta meta;
    meta.path = relative_path(root, path);
    meta.name = std::string(stem_of(to_valid_utf8(vault_detail::final_part(path))));
    auto slash = meta.path.rfind('/');
    // A path outside the root ("/elsewhere/a.md" or "/a.md") keeps its folder, the bare root included.
    meta.category = slash == std::string::npos ? std::string("Uncategorized") : meta.path.substr(0, slash == 0 ? 1 : slash);
    meta.title = frontmatter.title ? *frontmatter.title : meta.name;
    meta.tags = frontmatter.tags;
    if (frontmatter.updated) meta.updated = *frontmatter.updated;
    else meta.updated = platform::file_mtime_date(path).value_or("");
    return meta;
}

void walk_notes(const fs::path& root, const fs::path& dir, std::vector<NoteWithBody>& out) {
    // The body is copied out of the thread's buffer at its exact size: the buffer is read into as it
    // stands, with no fstat, and the body keeps no spare room.
    auto read = [&root](const fs::path& path, std::string& buffer) -> std::optional<NoteWithBody> {
        if (!read_note_text(root, path, buffer)) return std::nullopt;
        NoteFront front = parse_note_front(buffer);
        return NoteWithBody{build_note_meta(root, path, front.frontmatter),
                            std::string(std::string_view(buffer).substr(front.body_start))};
    };
    auto notes = walk_and_read<std::optional<NoteWithBody>>(dir, read);
    out.reserve(out.size() + notes.size());
    for (auto& note : notes)
        if (note) out.push_back(std::move(*note));
}

bool vault_has_readable_note(const fs::path& root) {
    // One byte per note, not std::vector<bool>, whose bits the threads could not set independently.
    auto readable = walk_and_read<char>(
        root, [&root](const fs::path& path, std::string& buffer) { return read_note_text(root, path, buffer); });
    return std::find(readable.begin(), readable.end(), char{1}) != readable.end();
}

void sort_notes_by_category_name(std::vector<NoteWithBody>& items) { sort_by_category_name(items); }

std::vector<NoteWithBody> list_notes_with_bodies(const fs::path& root) {
    std::vector<NoteWithBody> notes;
    walk_notes(root, root, notes);
    sort_notes_by_category_name(notes);
    return notes;
}

std::vector<NoteMeta> list_vault_notes(const fs::path& root) {
    // A listing needs only the front matter; the rest of the text is read for its validity alone.
    auto read = [&root](const fs::path& path, std::string& buffer) -> std::optional<NoteMeta> {
        if (!read_note_text(root, path, buffer)) return std::nullopt;
        return build_note_meta(root, path, parse_note_front(buffer).frontmatter);
    };
    auto slots = walk_and_read<std::optional<NoteMeta>>(root, read);
    std::vector<NoteMeta> metas;
    metas.reserve(slots.size());
    for (auto& meta : slots)
        if (meta) metas.push_back(std::move(*meta));
    sort_by_category_name(metas);
    return metas;
}

void retain_category(std::vector<NoteMeta>& notes, std::string_view category) {
    std::erase_if(notes, [&](const NoteMeta& note) { return !ascii_iequals(note.category, category); });
}

nlohmann::ordered_json note_list_to_json(const std::vector<NoteMeta>& notes) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const NoteMeta& note : notes) array.push_back(note_meta_to_json(note));
    return array;
}

Result<NoteWithBody> read_note_meta(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_path(root, rel);
    if (!path) return path.take_error();
    auto text = platform::read_text_file(*path, vault_detail::not_utf8_note_text);
    if (!text) return fail(msg("cannot read {}: {}", rel, text.error()));
    ParsedNote parsed = parse_note(*text);
    return NoteWithBody{build_note_meta(root, *path, parsed.frontmatter), std::move(parsed.body)};
}

}  // namespace tavelo
