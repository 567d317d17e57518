// Walking the vault's folders and reading its notes, both on several threads, in the one order of a
// depth-first walk.
#include "vault/scan.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "common/parallel.h"
#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "vault/path_text.h"

namespace fs = std::filesystem;

namespace tavelo {

namespace {

bool is_note_file_name(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

bool is_skipped_folder_name(std::string_view name) {
    return !name.empty() && (name.front() == '.' || name.front() == '_');
}

// A vault-relative path reads a backslash as "/", so a file or folder name below the root that holds one
// (possible on Linux) gives a listed path that names another file: no verb could reach the note by it. A
// name that is not UTF-8 is listed with U+FFFD in place of its bad bytes, a path that names no file (or
// another one, a real U+FFFD's). Such a note is left out as unreadable rather than listed under a path that
// leads elsewhere.
bool unreachable_below_root(const fs::path& root, const std::string& path) {
    const auto unreachable = [](std::string_view text) {
        return text.find('\\') != std::string_view::npos || !is_valid_utf8(text);
    };
    if (auto rest = vault_detail::plain_remainder_text(root.native(), path)) return unreachable(*rest);
    auto root_parts = vault_detail::path_parts(root);
    auto parts = vault_detail::path_parts(fs::path(path));
    return std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(std::min(root_parts.size(), parts.size())),
                       parts.end(), [&](const std::string& part) { return unreachable(part); });
}

// Where a scan within the vault may go: below the vault's real folder. Empty when that folder cannot be
// resolved, and then no link leads anywhere the scan may go.
struct Reach {
    bool within_vault = false;
    std::string real_root;

    // Whether a link at `path` may be followed.
    bool allows_link(const std::string& path) const {
        if (!within_vault) return true;
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        return !ec && inside(real_root, real.native());
    }

    static bool inside(std::string_view real_root, std::string_view real) {
        if (real_root.empty()) return false;
        if (real_root == "/") return true;
        return real.starts_with(real_root) && (real.size() == real_root.size() || real[real_root.size()] == '/');
    }
};

// A reading thread's room for one note at a time: the same memory for every note, so that it is at hand
// (written memory that is new to the process costs far more than reading into memory already used).
struct ReadRoom {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(size);
    std::string spill;  // a note larger than the room
    static constexpr std::size_t size = 256 * 1024;
};

// The path of an entry of `folder`, as the standard library's folder iterator forms it.
std::string entry_path(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!folder.empty() && folder.back() != '/') path += '/';
    path += name;
    return path;
}

// One folder of the walk: its notes and sub-folders in the file system's order, and the folders on the way
// down to it, itself included where it has an identity.
struct FolderNode {
    std::string path;
    std::vector<platform::FileIdentity> ancestors;
    std::vector<std::variant<ScannedNote, std::unique_ptr<FolderNode>>> entries;
};

// The text of the readable note `entry` of `folder`, in `room` until the next read; nullopt for an
// unreadable one.
std::optional<std::string_view> read_note(const platform::OpenFolder& folder, const platform::FolderEntry& entry,
                                          ReadRoom& room) {
    auto size = folder.read_file_fitting(entry, {room.bytes.get(), ReadRoom::size});
    if (!size) return std::nullopt;
    if (*size <= ReadRoom::size) {
        std::string_view text(room.bytes.get(), *size);
        if (!is_valid_utf8(text)) return std::nullopt;
        return text;
    }
    if (!folder.read_file_into(entry, room.spill) || !is_valid_utf8(room.spill)) return std::nullopt;
    return room.spill;
}

// The note files of one listed folder, read from the open folder by name.
struct FolderNotes {
    struct Entry {
        std::size_t index;  // in the folder's entries
        platform::FolderEntry entry;  // as listed
    };
    explicit FolderNotes(const std::string& path) : open(path) {}
    platform::OpenFolder open;
    std::vector<Entry> entries;
};

// What a thread of the walk does next: list a folder, or read notes [first, last) of one listed before.
struct ScanTask {
    FolderNode* folder = nullptr;
    std::shared_ptr<const FolderNotes> notes;  // none for a folder still to be listed
    std::size_t first = 0, last = 0;
};

// A folder holding more notes than this has the rest read by other threads, in parts of this size: a
// vault that keeps its notes in a few folders is read on every thread all the same.
constexpr std::size_t notes_per_part = 128;

// Reads notes [first, last) of a listed folder: every note the walk reads passes here, and only here is it
// decided whether its name can be reached, whether a link may be followed and whether it is read at all.
void read_notes(const fs::path& root, const Reach& reach, FolderNode& folder, const FolderNotes& notes,
                std::size_t first, std::size_t last, std::size_t thread, ReadRoom& room, const NoteVisitor* visit) {
    for (std::size_t i = first; i < last; ++i) {
        const auto& [index, entry] = notes.entries[i];
        ScannedNote& note = std::get<ScannedNote>(folder.entries[index]);
        if (unreachable_below_root(root, note.path)) continue;
        if (entry.is_link && !reach.allows_link(note.path)) {
            note.outside_vault = true;
            continue;
        }
        // An exception must not escape a worker thread; a note too large to hold is unreadable.
        try {
            if (auto text = read_note(notes.open, entry, room)) {
                if (visit) note.visited = (*visit)(thread, root, note, *text);
                note.readable = true;
            }
        } catch (const std::exception&) {
            note.readable = false;
        }
    }
}

// Lists one folder, hands its sub-folders (and the notes past its first part) out to other threads, then
// reads its notes. A folder that cannot be read, or stops being readable, keeps what was read of it.
template <class Add>
void scan_folder(const fs::path& root, const Reach& reach, FolderNode& folder, std::size_t thread, ReadRoom& room,
                 const NoteVisitor* visit, const Add& add) {
    auto notes = std::make_shared<FolderNotes>(folder.path);
    std::vector<platform::FolderEntry> listed;
    notes->open.list(listed);
    std::vector<FolderNotes::Entry>& note_entries = notes->entries;
    for (platform::FolderEntry& entry : listed) {
        if (entry.is_folder) {
            if (is_skipped_folder_name(entry.name)) continue;
            // A folder that is no link lies where its parent lies: only links can lead out of the vault.
            if (entry.is_link && !reach.allows_link(entry_path(folder.path, entry.name))) continue;
            // Folder links are followed; one that leads back to a folder on the current path would make
            // the walk endless, so it is entered only where it is not an ancestor.
            const auto& id = entry.identity;
            if (id && std::find(folder.ancestors.begin(), folder.ancestors.end(), *id) != folder.ancestors.end())
                continue;
            auto child = std::make_unique<FolderNode>(FolderNode{entry_path(folder.path, entry.name), folder.ancestors, {}});
            if (id) child->ancestors.push_back(*id);
            FolderNode* handed_out = child.get();
            folder.entries.emplace_back(std::move(child));
            add(ScanTask{handed_out, nullptr, 0, 0});
            continue;
        }
        if (!is_note_file_name(entry.name)) continue;
        note_entries.push_back({folder.entries.size(), std::move(entry)});
        folder.entries.emplace_back(ScannedNote{entry_path(folder.path, note_entries.back().entry.name), {}, false});
    }
    // The entries are all in place now: the threads that read a part each write to notes of their own.
    const std::size_t count = note_entries.size();
    for (std::size_t first = notes_per_part; first < count; first += notes_per_part)
        add(ScanTask{&folder, notes, first, std::min(count, first + notes_per_part)});
    read_notes(root, reach, folder, *notes, 0, std::min(count, notes_per_part), thread, room, visit);
}

std::size_t count_notes(const FolderNode& folder) {
    std::size_t count = 0;
    for (const auto& entry : folder.entries) {
        if (std::holds_alternative<ScannedNote>(entry)) ++count;
        else count += count_notes(*std::get<std::unique_ptr<FolderNode>>(entry));
    }
    return count;
}

// The notes in the order of a depth-first walk.
void put_in_walk_order(FolderNode& folder, std::vector<ScannedNote>& notes) {
    for (auto& entry : folder.entries) {
        if (auto* note = std::get_if<ScannedNote>(&entry)) notes.push_back(std::move(*note));
        else put_in_walk_order(*std::get<std::unique_ptr<FolderNode>>(entry), notes);
    }
}

}  // namespace

bool lies_within_vault(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    // Where nothing stands yet, what decides is the folder it would be made in; a link that leads nowhere
    // stands there, and cannot be resolved.
    fs::path existing = path;
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path())
        existing = existing.parent_path();
    const fs::path real = fs::canonical(existing.empty() ? fs::path(".") : existing, ec);
    return !ec && Reach::inside(real_root.native(), real.native());
}

bool NoteScan::has_readable_note() const {
    return std::any_of(notes_.begin(), notes_.end(), [](const ScannedNote& note) { return note.readable; });
}

void NoteScan::log_unreadable() const {
    for (const ScannedNote& note : notes_) {
        if (note.readable) continue;
        const std::string path = platform::path_to_text(note.path);
        log_message("warn", "vault",
                    note.outside_vault ? msg("note links outside the vault: {}", path) : msg("unreadable note: {}", path));
    }
}

NoteScan scan_vault(const fs::path& root, const NoteVisitor* visit, LinkReach reach) {
    return scan_vault(root, root, visit, reach);
}

NoteScan scan_vault(const fs::path& root, const fs::path& dir, const NoteVisitor* visit, LinkReach reach) {
    NoteScan scan;
    scan.root_ = root;
    Reach where;
    if (reach == LinkReach::within_vault) {
        where.within_vault = true;
        std::error_code ec;
        const fs::path real_root = fs::canonical(root, ec);
        if (!ec) where.real_root = real_root.native();
    }
    FolderNode top{dir.native(), {}, {}};
    if (auto id = platform::file_identity(dir)) top.ancestors.push_back(*id);
    // Folders are listed and their notes read as they are found, on several threads: reading the first
    // folders' notes hides the listing of the others.
    std::vector<ReadRoom> rooms(most_parallel_threads);
    parallel_tasks(std::vector<ScanTask>{ScanTask{&top, nullptr, 0, 0}},
                   [&](std::size_t thread, const ScanTask& task, const auto& add) {
                       if (task.notes)
                           read_notes(root, where, *task.folder, *task.notes, task.first, task.last, thread,
                                      rooms[thread], visit);
                       else
                           scan_folder(root, where, *task.folder, thread, rooms[thread], visit, add);
                   });
    // Moved once, into room taken at once.
    scan.notes_.reserve(count_notes(top));
    put_in_walk_order(top, scan.notes_);
    return scan;
}

}  // namespace tavelo
