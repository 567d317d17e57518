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

// A leading "." is part of the name, not an extension separator (".hidden.md" has the stem ".hidden").
std::string_view stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The scan's readable notes made into items by `make`, in the walk's order, after the scan's warnings.
// Reading the front matter is most of the work and each note is independent of the others, so large vaults
// are parsed by several threads into slots that keep the walk's order.
template <class Item, class Make>
std::vector<Item> from_readable_notes(const NoteScan& scan, const Make& make) {
    scan.log_unreadable();
    const std::vector<ScannedNote>& notes = scan.notes();
    std::vector<std::optional<Item>> slots(notes.size());
    std::vector<char> failed(notes.size(), 0);  // bytes, not std::vector<bool>: threads set them apart
    parallel_batches(notes.size(), 64, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            if (!notes[i].readable) continue;
            // An exception must not escape a worker thread; a note too large to hold is unreadable.
            try {
                slots[i] = make(notes[i]);
            } catch (const std::exception&) {
                failed[i] = 1;
            }
        }
    });
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (failed[i]) log_message("warn", "vault", msg("unreadable note: {}", platform::path_to_text(notes[i].path)));
    std::vector<Item> items;
    items.reserve(notes.size());
    for (auto& slot : slots)
        if (slot) items.push_back(std::move(*slot));
    return items;
}

NoteWithBody note_with_body(const fs::path& root, const ScannedNote& note) {
    NoteFront front = parse_note_front(note.text);
    return NoteWithBody{build_note_meta(root, note.path, front.frontmatter),
                        std::string(note.text.substr(front.body_start))};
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
    if (auto rest = vault_detail::plain_remainder(root, path)) return vault_detail::slashes_forward(to_valid_utf8(*rest));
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

NoteMeta note_place(const fs::path& root, const fs::path& path) {
    NoteMeta meta;
    meta.path = relative_path(root, path);
    meta.name = std::string(stem_of(to_valid_utf8(vault_detail::final_part(path))));
    auto slash = meta.path.rfind('/');
    // A path outside the root ("/elsewhere/a.md" or "/a.md") keeps its folder, the bare root included.
    meta.category = slash == std::string::npos ? std::string("Uncategorized") : meta.path.substr(0, slash == 0 ? 1 : slash);
    return meta;
}

NoteMeta build_note_meta(const fs::path& root, const fs::path& path, const Frontmatter& frontmatter) {
    NoteMeta meta = note_place(root, path);
    meta.title = frontmatter.title ? *frontmatter.title : meta.name;
    meta.tags = frontmatter.tags;
    if (frontmatter.updated) meta.updated = *frontmatter.updated;
    else meta.updated = platform::file_mtime_date(path).value_or("");
    return meta;
}

void walk_notes(const fs::path& root, const fs::path& dir, std::vector<NoteWithBody>& out) {
    NoteScan scan = scan_vault(root, dir);
    auto notes = from_readable_notes<NoteWithBody>(
        scan, [&root](const ScannedNote& note) { return note_with_body(root, note); });
    out.reserve(out.size() + notes.size());
    for (auto& note : notes) out.push_back(std::move(note));
}

bool vault_has_readable_note(const fs::path& root) {
    NoteScan scan = scan_vault(root);
    scan.log_unreadable();
    return scan.has_readable_note();
}

void sort_notes_by_category_name(std::vector<NoteWithBody>& items) { sort_by_category_name(items); }
void sort_notes_by_category_name(std::vector<NoteMeta>& items) { sort_by_category_name(items); }

std::vector<NoteWithBody> list_notes_with_bodies(const NoteScan& scan) {
    auto notes = from_readable_notes<NoteWithBody>(
        scan, [&scan](const ScannedNote& note) { return note_with_body(scan.root(), note); });
    sort_notes_by_category_name(notes);
    return notes;
}

std::vector<NoteWithBody> list_notes_with_bodies(const fs::path& root) { return list_notes_with_bodies(scan_vault(root)); }

std::vector<NoteMeta> list_vault_notes(const NoteScan& scan) {
    // A listing needs only the front matter; the rest of the text was read for its validity alone.
    auto metas = from_readable_notes<NoteMeta>(scan, [&scan](const ScannedNote& note) {
        return build_note_meta(scan.root(), note.path, parse_note_front(note.text).frontmatter);
    });
    sort_by_category_name(metas);
    return metas;
}

std::vector<NoteMeta> list_vault_notes(const fs::path& root) { return list_vault_notes(scan_vault(root)); }

NoteVisitor ListingPass::visitor() {
    return [this](std::size_t thread, const fs::path& root, const ScannedNote& note, std::string_view text) {
        std::vector<NoteMeta>& metas = metas_[thread];
        metas.push_back(build_note_meta(root, note.path, parse_note_front(text).frontmatter));
        return visit_code(thread, metas.size() - 1);
    };
}

std::vector<NoteMeta> ListingPass::take(const NoteScan& scan) {
    scan.log_unreadable();
    std::vector<NoteMeta> metas;
    metas.reserve(scan.notes().size());
    for (const ScannedNote& note : scan.notes()) {
        if (!note.readable) continue;
        auto [thread, index] = visit_place(note.visited);
        metas.push_back(std::move(metas_[thread][index]));
    }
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
