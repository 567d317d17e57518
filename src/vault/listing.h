#pragma once
// Finding the notes of a vault, their metadata, and the one order in which notes are listed.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/parallel.h"
#include "common/result.h"
#include "markdown/note_text.h"
#include "vault/note.h"
#include "vault/scan.h"

namespace tavelo {

// `path` relative to `root` (compared part by part), with '/' between the parts; a path outside `root`
// is taken whole. Backslashes become '/'.
std::string relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The path, name and category of the note at `path`, which its place gives; title, tags and date are left
// empty.
NoteMeta note_place(const std::filesystem::path& root, const std::filesystem::path& path);
// The same for a path as a scan gives it (ScannedNote::path), read as text where it has the walk's plain form.
NoteMeta note_place(const std::filesystem::path& root, const std::string& walk_path);

// Reads the file's modification date only when the front matter has no `updated`. Never fails.
NoteMeta build_note_meta(const std::filesystem::path& root, const std::filesystem::path& path,
                         const Frontmatter& frontmatter);
NoteMeta build_note_meta(const std::filesystem::path& root, const std::string& walk_path,
                         const Frontmatter& frontmatter);

// Appends every note under `dir` (depth-first, in the file system's order) to `out`. Folders whose name
// begins with "." or "_" are skipped; folder links are followed. Never fails: unreadable notes are
// logged as warnings and left out.
void walk_notes(const std::filesystem::path& root, const std::filesystem::path& dir,
                std::vector<NoteWithBody>& out);

// Stable sort by category, then name, both byte-wise.
void sort_notes_by_category_name(std::vector<NoteWithBody>& items);
void sort_notes_by_category_name(std::vector<NoteMeta>& items);

// The listing: every readable note in category, name order, with walk_notes's warnings.
std::vector<NoteMeta> list_vault_notes(const std::filesystem::path& root);
std::vector<NoteWithBody> list_notes_with_bodies(const std::filesystem::path& root);

// A listing as pointers to notes held elsewhere, in its order: a large one is put in order, filtered and
// written without moving a note.
using NoteOrder = std::vector<const NoteMeta*>;
NoteOrder order_of(const std::vector<NoteMeta>& notes);

// The listing made while a scan reads the notes, so that no text need be kept: scan with `visitor()`, then
// `take(scan)` gives what list_vault_notes gives, the scan's warnings included; `take_order(scan)` gives it
// as pointers into the pass. Once per scan.
class ListingPass {
public:
    ListingPass();
    NoteVisitor visitor();
    std::vector<NoteMeta> take(const NoteScan& scan);
    NoteOrder take_order(const NoteScan& scan);

private:
    std::vector<NoteMeta*> ordered(const NoteScan& scan);

    VisitResults<NoteMeta> metas_;
};

// The notes with their bodies made while a scan reads them: scan with `visitor()`, then `take(scan)` gives
// what list_notes_with_bodies gives, the scan's warnings included. Once per scan.
class BodiesPass {
public:
    BodiesPass();
    NoteVisitor visitor();
    std::vector<NoteWithBody> take(const NoteScan& scan);

private:
    VisitResults<NoteWithBody> bodies_;
};

// Keeps, in order, the notes whose category equals `category` under ASCII case folding.
void retain_category(std::vector<NoteMeta>& notes, std::string_view category);
void retain_category(NoteOrder& notes, std::string_view category);

// A JSON array of the notes' metadata, in the given order, each as note_meta_to_json writes it.
nlohmann::ordered_json note_list_to_json(const std::vector<NoteMeta>& notes);
// json_pretty(note_list_to_json(notes)), byte for byte, written without building the document first; or
// handed to `sink` in pieces, whose joined text is that.
std::string note_list_json_pretty(const std::vector<NoteMeta>& notes);
void write_note_list_json_pretty(const NoteOrder& notes, const std::function<void(std::string_view)>& sink);
// json_compact(note_list_to_json(notes)), byte for byte, written without building the document first.
std::string note_list_json_compact(const std::vector<NoteMeta>& notes);

// One note by its vault-relative path; fails with the path check's text or "cannot read {}: {}".
Result<NoteWithBody> read_note_meta(const std::filesystem::path& root, std::string_view rel);

}  // namespace tavelo
