// Scanning the vault for notes and putting them into the listing order.
#include "vault/listing.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <type_traits>

#include "common/json_write.h"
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
    // With the dot at 0 the name has no extension, so ".hidden" stays whole; otherwise the last
    // dot splits, and "a.b.md" gives "a.b".
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The maker for passes that keep bodies: metadata from the scanned path and front matter, body
// copied from where the front matter ends.
NoteWithBody note_with_body(const fs::path& root, const ScannedNote& note, std::string_view text) {
    NoteFront front = parse_note_front(text);
    return NoteWithBody{build_note_meta(root, note.path, front.frontmatter), std::string(text.substr(front.body_start))};
}

template <class Note>
const NoteMeta& meta_of(const Note& note) {
    if constexpr (std::is_same_v<Note, NoteMeta>) return note;
    else return note.meta;
}

// Category decides first, name second; two notes alike in both compare equal, and the stable sorts
// below keep them in walk order.
bool listed_before(const NoteMeta& x, const NoteMeta& y) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned: UTF-8 byte order.
    if (x.category != y.category) return byte_less(x.category, y.category);
    return byte_less(x.name, y.name);
}

// The notes that a scan's visitor made, put in the listing's order where they are, with the scan's warnings.
template <class Note>
std::vector<Note*> in_listing_order(VisitResults<Note>& made, const NoteScan& scan) {
    scan.log_unreadable();
    // Only pointers are sorted, so the notes stay where the visitor made them until a take moves
    // each one once.
    std::vector<Note*> order = made.in_walk_order(scan);
    std::stable_sort(order.begin(), order.end(),
                     [](const Note* a, const Note* b) { return listed_before(meta_of(*a), meta_of(*b)); });
    return order;
}

// Stable, so notes of one category and name keep the walk's order.
template <class Note>
void sort_by_category_name(std::vector<Note>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Note& a, const Note& b) { return listed_before(meta_of(a), meta_of(b)); });
}

}  // namespace

std::string relative_path(const fs::path& root, const fs::path& path) {
    // Tried first; when it yields nothing, the part-by-part comparison below decides.
    if (auto rest = vault_detail::plain_remainder(root, path)) return vault_detail::slashes_forward(to_valid_utf8(*rest));
    auto root_parts = vault_detail::path_parts(root);
    auto parts = vault_detail::path_parts(path);
    // A path not under the root is not refused: it comes back as its own whole text, slashes
    // turned forward.
    if (root_parts.size() > parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
        return vault_detail::slashes_forward(platform::path_to_text(path));
    // Joins the parts that follow the root's: root parts {v} and path parts {v, work, a.md} start
    // the loop at index 1 and give "work/a.md"; the root itself gives "".
    std::string joined;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += parts[i];
    }
    return vault_detail::slashes_forward(to_valid_utf8(joined));
}

namespace {

// The text itself when it is valid UTF-8, which names in a vault nearly always are, without a copy to repair.
std::string as_valid_utf8(std::string_view text) {
    return is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
}

NoteMeta place_of(std::string relative, std::string_view file_name) {
    NoteMeta meta;
    meta.path = std::move(relative);
    // The name is made valid UTF-8 before the stem is cut, so the extension is found in the
    // repaired text.
    meta.name = is_valid_utf8(file_name) ? std::string(stem_of(file_name)) : std::string(stem_of(to_valid_utf8(file_name)));
    // "work/sub/a.md" gives the category "work/sub"; "a.md", with no slash, gives "Uncategorized".
    auto slash = meta.path.rfind('/');
    // A path outside the root ("/elsewhere/a.md" or "/a.md") keeps its folder, the bare root included.
    meta.category = slash == std::string::npos ? std::string("Uncategorized") : meta.path.substr(0, slash == 0 ? 1 : slash);
    return meta;
}

void add_front_matter(NoteMeta& meta, const fs::path& path, const Frontmatter& frontmatter) {
    meta.title = frontmatter.title ? *frontmatter.title : meta.name;
    meta.tags = frontmatter.tags;
    // Only this fallback reads the path; a modification date that cannot be read leaves "updated"
    // as "".
    if (frontmatter.updated) meta.updated = *frontmatter.updated;
    else meta.updated = platform::file_mtime_date(path).value_or("");
}

}  // namespace

NoteMeta note_place(const fs::path& root, const fs::path& path) {
    return place_of(relative_path(root, path), vault_detail::final_part(path));
}

// The same place as the path overload, worked out from the walk's text whenever
// plain_remainder_text gives a remainder, and by the path overload otherwise.
NoteMeta note_place(const fs::path& root, const std::string& walk_path) {
    const auto rest = vault_detail::plain_remainder_text(root.native(), walk_path);
    if (!rest) return note_place(root, fs::path(walk_path));
    // The plain form ends in the file's name, after the last "/".
    std::string relative = as_valid_utf8(*rest);
    // Backslash separators become '/', the listing's separator.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // With no '/' in walk_path, rfind gives npos and npos + 1 wraps to 0, so the whole text is the
    // file name.
    return place_of(std::move(relative), std::string_view(walk_path).substr(walk_path.rfind('/') + 1));
}

NoteMeta build_note_meta(const fs::path& root, const fs::path& path, const Frontmatter& frontmatter) {
    NoteMeta meta = note_place(root, path);
    add_front_matter(meta, path, frontmatter);
    return meta;
}

NoteMeta build_note_meta(const fs::path& root, const std::string& walk_path, const Frontmatter& frontmatter) {
    NoteMeta meta = note_place(root, walk_path);
    // With a date in the front matter add_front_matter never reads the path, so an empty one
    // spares building a path from the walk text.
    if (frontmatter.updated) add_front_matter(meta, {}, frontmatter);
    else add_front_matter(meta, fs::path(walk_path), frontmatter);
    return meta;
}

// Scans only `dir` and appends to whatever `out` already holds; nothing here sorts, so callers
// wanting listing order sort afterwards.
void walk_notes(const fs::path& root, const fs::path& dir, std::vector<NoteWithBody>& out) {
    VisitResults<NoteWithBody> bodies(note_with_body);
    const NoteVisitor visitor = bodies.visitor();
    NoteScan scan = scan_vault(root, dir, &visitor);
    // This route skips in_listing_order, which is where the other passes log the scan's warnings.
    scan.log_unreadable();
    std::vector<NoteWithBody> notes = bodies.take(scan);
    out.reserve(out.size() + notes.size());
    for (auto& note : notes) out.push_back(std::move(note));
}

void sort_notes_by_category_name(std::vector<NoteWithBody>& items) { sort_by_category_name(items); }
void sort_notes_by_category_name(std::vector<NoteMeta>& items) { sort_by_category_name(items); }

// The visitor is taken from the pass before the scan and the results after it, so the pass must
// live across the whole scan_vault call.
std::vector<NoteWithBody> list_notes_with_bodies(const fs::path& root) {
    BodiesPass pass;
    const NoteVisitor visitor = pass.visitor();
    return pass.take(scan_vault(root, &visitor));
}

BodiesPass::BodiesPass() : bodies_(note_with_body) {}

NoteVisitor BodiesPass::visitor() { return bodies_.visitor(); }

std::vector<NoteWithBody> BodiesPass::take(const NoteScan& scan) {
    // Moved once, into their place.
    const std::vector<NoteWithBody*> order = in_listing_order(bodies_, scan);
    std::vector<NoteWithBody> notes;
    notes.reserve(order.size());
    for (NoteWithBody* note : order) notes.push_back(std::move(*note));
    return notes;
}

std::vector<NoteMeta> list_vault_notes(const fs::path& root) {
    ListingPass pass;
    const NoteVisitor visitor = pass.visitor();
    return pass.take(scan_vault(root, &visitor));
}

// Parses only the front matter and keeps no body, unlike BodiesPass.
ListingPass::ListingPass()
    : metas_([](const fs::path& root, const ScannedNote& note, std::string_view text) {
          return build_note_meta(root, note.path, parse_note_front(text).frontmatter);
      }) {}

NoteVisitor ListingPass::visitor() { return metas_.visitor(); }

std::vector<NoteMeta*> ListingPass::ordered(const NoteScan& scan) { return in_listing_order(metas_, scan); }

// The pointers lead into the pass's own notes, so the pass must outlive the returned order, and a
// take would leave them pointing at moved-from notes.
NoteOrder ListingPass::take_order(const NoteScan& scan) {
    const std::vector<NoteMeta*> order = ordered(scan);
    return NoteOrder(order.begin(), order.end());
}

std::vector<NoteMeta> ListingPass::take(const NoteScan& scan) {
    // Moved once, into their place.
    std::vector<NoteMeta> metas;
    const std::vector<NoteMeta*> order = ordered(scan);
    metas.reserve(order.size());
    for (NoteMeta* meta : order) metas.push_back(std::move(*meta));
    return metas;
}

// The pointers lead into `notes`; resizing or destroying the vector leaves them dangling.
NoteOrder order_of(const std::vector<NoteMeta>& notes) {
    NoteOrder order;
    order.reserve(notes.size());
    for (const NoteMeta& note : notes) order.push_back(&note);
    return order;
}

// Categories compare ignoring ASCII case, so "Work" keeps notes of "work"; root notes carry the
// category "Uncategorized".
void retain_category(std::vector<NoteMeta>& notes, std::string_view category) {
    std::erase_if(notes, [&](const NoteMeta& note) { return !ascii_iequals(note.category, category); });
}

void retain_category(NoteOrder& notes, std::string_view category) {
    std::erase_if(notes, [&](const NoteMeta* note) { return !ascii_iequals(note->category, category); });
}

nlohmann::ordered_json note_list_to_json(const std::vector<NoteMeta>& notes) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const NoteMeta& note : notes) array.push_back(note_meta_to_json(note));
    return array;
}

namespace {

// The two layouts of the JSON writer: two-space indentation, or none at all.
struct ListLayout {
    bool pretty;
    std::string_view open, item_open, item_close, item_gap, key_gap, member_gap, tags_open, tag_open, tag_gap,
        tags_close, close;
};
// A note comes out as "  {\n    \"path\": ...,\n    \"name\": ...\n  }", with each tag on its own
// line indented six spaces inside a bracket closed at four.
constexpr ListLayout pretty_list{true,  "[\n", "  {\n    \"", "\n  }", ",\n", "\": ", ",\n    \"", "[\n", "      ",
                                 ",\n", "\n    ]", "\n]"};
constexpr ListLayout compact_list{false, "[", "{\"", "}", ",", "\":", ",\"", "[", "", ",", "]", "]"};

// Writes the array of note objects, members always in the order path, name, category, title, tags,
// updated, through `sink`, possibly in several calls.
void write_note_list_json(const NoteOrder& notes, const ListLayout& layout,
                          const std::function<void(std::string_view)>& sink) {
    const auto valid = [](const NoteMeta* note) {
        return is_valid_utf8(note->path) && is_valid_utf8(note->name) && is_valid_utf8(note->category) &&
               is_valid_utf8(note->title) && is_valid_utf8(note->updated) &&
               std::all_of(note->tags.begin(), note->tags.end(), [](const std::string& tag) { return is_valid_utf8(tag); });
    };
    // Text that is not UTF-8 (a listing has none: its texts were checked or repaired) goes the long way, to
    // be repaired as the writer repairs it.
    if (!std::all_of(notes.begin(), notes.end(), valid)) {
        std::vector<NoteMeta> copies;
        for (const NoteMeta* note : notes) copies.push_back(*note);
        // This route gives sink the whole text in one call.
        const nlohmann::ordered_json json = note_list_to_json(copies);
        return sink(layout.pretty ? json_pretty(json) : json_compact(json));
    }
    // Pretty open and close alone would give "[\n\n]", so an empty listing is answered "[]" in
    // both layouts.
    if (notes.empty()) return sink("[]");
    // Handed on in pieces through one buffer, so that a large listing is never held whole a second time.
    constexpr std::size_t piece = 64 * 1024;
    std::string out;
    // Room past the threshold for the note that crosses it, since the flush comes only after a
    // whole note.
    out.reserve(piece + 4096);
    out += layout.open;
    const auto member = [&](std::string_view key, bool first) {
        out += first ? layout.item_open : layout.member_gap;
        out += key;
        out += layout.key_gap;
    };
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NoteMeta& note = *notes[i];
        member("path", true);
        append_json_string(out, note.path);
        member("name", false);
        append_json_string(out, note.name);
        member("category", false);
        append_json_string(out, note.category);
        member("title", false);
        append_json_string(out, note.title);
        member("tags", false);
        // An empty tag list is written "[]" in both layouts, not an opened and closed block.
        if (note.tags.empty()) {
            out += "[]";
        } else {
            out += layout.tags_open;
            for (std::size_t t = 0; t < note.tags.size(); ++t) {
                if (t > 0) out += layout.tag_gap;
                out += layout.tag_open;
                append_json_string(out, note.tags[t]);
            }
            out += layout.tags_close;
        }
        member("updated", false);
        append_json_string(out, note.updated);
        out += layout.item_close;
        // The separator goes only between notes, so the last one has no trailing comma.
        if (i + 1 < notes.size()) out += layout.item_gap;
        if (out.size() >= piece) {
            sink(out);
            out.clear();
        }
    }
    out += layout.close;
    sink(out);
}

}  // namespace

void write_note_list_json_pretty(const NoteOrder& notes, const std::function<void(std::string_view)>& sink) {
    write_note_list_json(notes, pretty_list, sink);
}

// Joins the pieces into one string; the pointers from order_of stay valid because `notes` outlives
// the call.
std::string note_list_json_compact(const std::vector<NoteMeta>& notes) {
    std::string json;
    write_note_list_json(order_of(notes), compact_list, [&json](std::string_view piece) { json += piece; });
    return json;
}

std::string note_list_json_pretty(const std::vector<NoteMeta>& notes) {
    std::string json;
    write_note_list_json_pretty(order_of(notes), [&json](std::string_view piece) { json += piece; });
    return json;
}

// The full parse supplies the body; a failed read comes back as "cannot read {rel}: " followed by
// the read's own error.
Result<NoteWithBody> read_note_meta(const fs::path& root, std::string_view rel) {
    auto path = resolve_note_path(root, rel);
    if (!path) return path.take_error();
    auto text = platform::read_text_file(*path, vault_detail::not_utf8_note_text);
    if (!text) return fail(msg("cannot read {}: {}", rel, text.error()));
    ParsedNote parsed = parse_note(*text);
    return NoteWithBody{build_note_meta(root, *path, parsed.frontmatter), std::move(parsed.body)};
}

}  // namespace tavelo
