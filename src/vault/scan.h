#pragma once
// One walk of a vault: its note files in the walk's order, each read whole once and handed, while its text
// is at hand, to a visitor that does with it what a listing or a search needs. No text is kept, so a call
// that opens the vault and then lists it can have the listing made on the opening's read.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/parallel.h"

namespace tavelo {

struct ScannedNote {
    // The folder's path as the walk reached it, "/" and the file's name. Plain text, not a path object:
    // a walk of many notes would otherwise take each path apart into its parts as it is stored.
    std::string path;
    // Its name can be reached by a vault path (no part of it holds a backslash, and it is UTF-8), it is a
    // regular file (after links), and its text is UTF-8.
    bool readable = false;
    // What the scan's visitor gave for the note, if it was visited.
    std::size_t visited = 0;
    // In a scan that keeps within the vault: a link whose file lies outside the vault's real folder. Such a
    // note is never read, and is not readable.
    bool outside_vault = false;
};

// How far a scan follows links. A person's own tools follow every link in the vault (`anywhere`); what a
// language model is given reaches no file outside the vault's real folder (`within_vault`): a note that is
// a link to such a file is kept out of the listing unread, and a folder link that leads out of the vault is
// not entered. Only links are resolved, so a vault without them costs nothing more.
enum class LinkReach { anywhere, within_vault };

// What is done with each readable note's text while its reading thread has it at hand: `visit(thread, root,
// note, text)` gives a number of its choosing (where it put its result), kept as the note's `visited`.
// `thread` numbers the threads from 0 below most_parallel_threads, so a visitor can keep its results per
// thread without locks. It may throw; the note is then unreadable.
using NoteVisitor = std::function<std::size_t(std::size_t thread, const std::filesystem::path& root,
                                              const ScannedNote& note, std::string_view text)>;

// A visitor that keeps its results per thread can say where one is in one number.
static_assert(most_parallel_threads <= 16);
inline std::size_t visit_code(std::size_t thread, std::size_t index) { return index << 4 | thread; }
inline std::pair<std::size_t, std::size_t> visit_place(std::size_t code) { return {code & 15, code >> 4}; }

class NoteScan {
public:
    NoteScan() = default;
    NoteScan(NoteScan&&) noexcept = default;
    NoteScan& operator=(NoteScan&&) noexcept = default;
    NoteScan(const NoteScan&) = delete;
    NoteScan& operator=(const NoteScan&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Depth-first, each folder in the file system's order; folders whose name begins with "." or "_" are
    // not entered, and folder links are followed unless they lead back to a folder on the way down.
    const std::vector<ScannedNote>& notes() const { return notes_; }
    bool has_readable_note() const;

    // The warning a walk of the disk gives for each unreadable note, in the walk's order ("note links outside
    // the vault: {}" for one that a scan within the vault left unread). Each listing made from a scan says
    // them, as a listing that walked the disk itself would.
    void log_unreadable() const;

private:
    friend NoteScan scan_vault(const std::filesystem::path& root, const std::filesystem::path& dir,
                               const NoteVisitor* visit, LinkReach reach);

    std::filesystem::path root_;
    std::vector<ScannedNote> notes_;
};

// The notes under `dir`, the vault's root unless a folder below it is named, each readable one handed to
// `visit` (if any) as it is read: the folders are walked and the notes read on several threads, with the
// result that one thread reading note by note would give. Never fails and logs nothing.
NoteScan scan_vault(const std::filesystem::path& root, const NoteVisitor* visit = nullptr,
                    LinkReach reach = LinkReach::anywhere);
NoteScan scan_vault(const std::filesystem::path& root, const std::filesystem::path& dir, const NoteVisitor* visit,
                    LinkReach reach = LinkReach::anywhere);

// Whether the file or folder at `path` (links followed) lies inside the real folder of the vault `root`:
// for a path where nothing stands yet, the nearest folder above it that exists. A link that leads nowhere,
// or a path that cannot be resolved, does not.
bool lies_within_vault(const std::filesystem::path& root, const std::filesystem::path& path);

// The items `make(root, note, text)` makes of the readable notes as a scan reads them, by several threads;
// `take(scan)` gives them in the walk's order. Once per scan.
template <class Item>
class VisitResults {
public:
    using Make = std::function<Item(const std::filesystem::path& root, const ScannedNote& note, std::string_view text)>;
    explicit VisitResults(Make make) : make_(std::move(make)) {}

    NoteVisitor visitor() {
        return [this](std::size_t thread, const std::filesystem::path& root, const ScannedNote& note,
                      std::string_view text) {
            std::vector<Item>& items = items_[thread];
            // Room taken at once: growing by steps would move every item each time, and room not written to
            // costs nothing.
            if (items.empty()) items.reserve(4096);
            items.push_back(make_(root, note, text));
            return visit_code(thread, items.size() - 1);
        };
    }

    // The items where the visitor left them, in the walk's order.
    std::vector<Item*> in_walk_order(const NoteScan& scan) {
        std::vector<Item*> order;
        order.reserve(scan.notes().size());
        for (const ScannedNote& note : scan.notes()) {
            if (!note.readable) continue;
            auto [thread, index] = visit_place(note.visited);
            order.push_back(&items_[thread][index]);
        }
        return order;
    }

    std::vector<Item> take(const NoteScan& scan) {
        std::vector<Item> items;
        const std::vector<Item*> order = in_walk_order(scan);
        items.reserve(order.size());
        for (Item* item : order) items.push_back(std::move(*item));
        return items;
    }

private:
    Make make_;
    std::vector<Item> items_[most_parallel_threads];
};

}  // namespace tavelo
