#pragma once
// One walk of a vault: its note files in the walk's order, each read whole once. Every listing is made from
// a scan, so a call that opens the vault and then lists it can hand the opening's scan on and read each
// note once.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace tavelo {

struct ScannedNote {
    std::filesystem::path path;
    // The whole text of a readable note: its name can be reached by a vault path and its text is UTF-8.
    // Empty for an unreadable one.
    std::string_view text;
    bool readable = false;
};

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

private:
    friend NoteScan scan_vault(const std::filesystem::path& root, const std::filesystem::path& dir);

    std::filesystem::path root_;
    std::vector<ScannedNote> notes_;
    std::vector<std::unique_ptr<char[]>> blocks_;  // where the texts are kept
};

// The notes under `dir`, the vault's root unless a folder below it is named: the folders are walked and the
// notes read on several threads, with the result that one thread reading note by note would give. Never
// fails and logs nothing.
NoteScan scan_vault(const std::filesystem::path& root);
NoteScan scan_vault(const std::filesystem::path& root, const std::filesystem::path& dir);

}  // namespace tavelo
