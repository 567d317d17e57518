#pragma once
// One walk of a vault: its note files in the walk's order, each read whole once. Every listing is made from
// a scan, so a call that opens the vault and then lists it can hand the opening's scan on and read each
// note once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tavelo {

struct ScannedNote {
    std::filesystem::path path;
    // The whole text of a readable note (its name can be reached by a vault path and its text is UTF-8),
    // when the scan keeps texts. Empty for an unreadable one.
    std::string_view text;
    bool readable = false;
    // What the scan's visitor gave for the note, if it was visited.
    std::size_t visited = 0;
};

// What is done with each readable note's text while its reading thread has it at hand: `visit(thread, root,
// note, text)` gives a number of its choosing (where it put its result), kept as the note's `visited`.
// `thread` numbers the threads from 0 below most_parallel_threads, so a visitor can keep its results per
// thread without locks. It may throw; the note is then unreadable.
using NoteVisitor = std::function<std::size_t(std::size_t thread, const std::filesystem::path& root,
                                              const ScannedNote& note, std::string_view text)>;

// A visitor that keeps its results per thread can say where one is in one number.
inline std::size_t visit_code(std::size_t thread, std::size_t index) { return index << 4 | thread; }
inline std::pair<std::size_t, std::size_t> visit_place(std::size_t code) { return {code & 15, code >> 4}; }

class NoteScan;
namespace vault_detail {
// What the scans share.
NoteScan scan_notes(const std::filesystem::path& root, const std::filesystem::path& dir, bool keep_texts,
                    const NoteVisitor* visit);
}  // namespace vault_detail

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

    // The warning a walk of the disk gives for each unreadable note, in the walk's order. Each listing made
    // from a scan says them, as a listing that walked the disk itself would.
    void log_unreadable() const;

    // Whether the notes' texts were kept (a scan made with a visitor keeps none).
    bool keeps_texts() const { return keeps_texts_; }

    // Runs `visit` on every readable note of a scan that kept its texts, from several threads.
    void visit(const NoteVisitor& visit);

private:
    friend NoteScan vault_detail::scan_notes(const std::filesystem::path& root, const std::filesystem::path& dir,
                                             bool keep_texts, const NoteVisitor* visit);

    bool keeps_texts_ = true;

    std::filesystem::path root_;
    std::vector<ScannedNote> notes_;
    std::vector<platform::BulkMemory> blocks_;  // where the texts are kept
};

// The notes under `dir`, the vault's root unless a folder below it is named: the folders are walked and the
// notes read on several threads, with the result that one thread reading note by note would give. Never
// fails and logs nothing.
NoteScan scan_vault(const std::filesystem::path& root);
NoteScan scan_vault(const std::filesystem::path& root, const std::filesystem::path& dir);
// A scan that keeps no texts: each readable note is handed to `visit` as it is read, if there is one. Far
// less memory is written, which on a large vault is much of the time.
NoteScan scan_vault_visiting(const std::filesystem::path& root, const NoteVisitor* visit);

}  // namespace tavelo
