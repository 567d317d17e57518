// Walking the vault's folders and reading its notes, both on several threads, in the one order of a
// depth-first walk.
#include "vault/scan.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <system_error>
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
// (possible on Linux) gives a listed path that names another file: no verb could reach the note by it.
// Such a note is left out as unreadable rather than listed under a path that leads elsewhere.
bool holds_backslash_below_root(const fs::path& root, const fs::path& path) {
    if (auto rest = vault_detail::plain_remainder(root, path)) return rest->find('\\') != std::string_view::npos;
    auto root_parts = vault_detail::path_parts(root);
    auto parts = vault_detail::path_parts(path);
    return std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(std::min(root_parts.size(), parts.size())),
                       parts.end(), [](const std::string& part) { return part.find('\\') != std::string::npos; });
}

// One folder of the walk: its note files (by name) and sub-folders (as indexes into the walk's list of
// folders) in the file system's order, and the folders on the way down to it, itself included where it
// has an identity.
struct Folder {
    std::string path;
    std::vector<platform::FileIdentity> ancestors;
    std::vector<std::variant<std::string, std::size_t>> entries;
};

// A note file the walk found: the folder it is in, and its name there.
struct FoundFile {
    std::size_t folder = 0;
    std::string name;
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

void list_folder(Folder& folder, std::vector<Folder>& children) {
    std::vector<platform::FolderEntry> listed;
    (void)platform::list_folder(folder.path, listed);
    for (platform::FolderEntry& entry : listed) {
        if (entry.is_folder) {
            if (is_skipped_folder_name(entry.name)) continue;
            // Folder links are followed; one that leads back to a folder on the current path would make
            // the walk endless, so it is entered only where it is not an ancestor.
            const auto& id = entry.identity;
            if (id && std::find(folder.ancestors.begin(), folder.ancestors.end(), *id) != folder.ancestors.end())
                continue;
            Folder child{entry_path(folder.path, entry.name), folder.ancestors, {}};
            if (id) child.ancestors.push_back(*id);
            folder.entries.emplace_back(children.size());
            children.push_back(std::move(child));
            continue;
        }
        if (is_note_file_name(entry.name)) folder.entries.emplace_back(std::move(entry.name));
    }
}

// The folders are listed a depth at a time, each depth's folders on several threads; the note files are
// then put in the order of a depth-first walk.
std::vector<FoundFile> collect_note_files(std::vector<Folder>& folders) {
    for (std::size_t first = 0, last = 1; first < last; first = last, last = folders.size()) {
        std::vector<std::vector<Folder>> found(last - first);
        parallel_batches(last - first, 1, [&](std::size_t, std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) list_folder(folders[first + i], found[i]);
        });
        // A folder's sub-folders are numbered as they are appended, after every folder found so far.
        for (std::size_t i = 0; i < found.size(); ++i) {
            const std::size_t base = folders.size();
            for (auto& entry : folders[first + i].entries)
                if (auto* child = std::get_if<std::size_t>(&entry)) *child += base;
            for (Folder& child : found[i]) folders.push_back(std::move(child));
        }
    }

    std::vector<FoundFile> files;
    auto emit = [&](auto& self, std::size_t index) -> void {
        for (auto& entry : folders[index].entries) {
            if (auto* name = std::get_if<std::string>(&entry)) files.push_back(FoundFile{index, std::move(*name)});
            else self(self, std::get<std::size_t>(entry));
        }
    };
    emit(emit, 0);
    return files;
}

// Where one thread keeps the texts it reads: large blocks, each note's text right after the one before,
// so that reading ten thousand notes allocates a few dozen times, not ten thousand.
class TextStore {
public:
    // Room for the next text; a block with less left than a typical note is closed.
    std::span<char> room() {
        if (!blocks_.empty() && block_size - used_ >= least_room) return {blocks_.back().get() + used_, block_size - used_};
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size));
        used_ = 0;
        return {blocks_.back().get(), block_size};
    }
    void keep(std::size_t size) { used_ += size; }

    // A text too large for a block gets one of its own, before the block being filled.
    std::string_view keep_apart(std::string_view text) {
        auto own = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(text.size(), 1));
        std::copy(text.begin(), text.end(), own.get());
        std::string_view kept(own.get(), text.size());
        blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
        return kept;
    }

    std::vector<std::unique_ptr<char[]>> take() { return std::move(blocks_); }

private:
    static constexpr std::size_t block_size = 1 << 20;
    static constexpr std::size_t least_room = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
};

// The text of a readable note, kept in `store`; nullopt for an unreadable one.
std::optional<std::string_view> read_note(const fs::path& root, const fs::path& path, TextStore& store,
                                          std::string& spill) {
    if (holds_backslash_below_root(root, path)) return std::nullopt;
    std::span<char> room = store.room();
    auto size = platform::read_file_fitting(path, room);
    if (!size) return std::nullopt;
    if (*size <= room.size()) {
        std::string_view text(room.data(), *size);
        if (!is_valid_utf8(text)) return std::nullopt;
        store.keep(*size);
        return text;
    }
    if (!platform::read_file_into(path, spill) || !is_valid_utf8(spill)) return std::nullopt;
    return store.keep_apart(spill);
}

}  // namespace

bool NoteScan::has_readable_note() const {
    return std::any_of(notes_.begin(), notes_.end(), [](const ScannedNote& note) { return note.readable; });
}

void NoteScan::log_unreadable() const {
    for (const ScannedNote& note : notes_)
        if (!note.readable) log_message("warn", "vault", msg("unreadable note: {}", platform::path_to_text(note.path)));
}

NoteScan scan_vault(const fs::path& root) { return scan_vault(root, root); }

NoteScan scan_vault(const fs::path& root, const fs::path& dir) {
    NoteScan scan;
    scan.root_ = root;
    std::vector<Folder> folders;
    folders.push_back(Folder{dir.native(), {}, {}});
    if (auto id = platform::file_identity(dir)) folders.front().ancestors.push_back(*id);
    std::vector<FoundFile> files = collect_note_files(folders);
    scan.notes_.resize(files.size());
    TextStore stores[most_parallel_threads];
    std::string spills[most_parallel_threads];
    parallel_batches(files.size(), 64, [&](std::size_t thread, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            ScannedNote& note = scan.notes_[i];
            note.path = entry_path(folders[files[i].folder].path, files[i].name);
            // An exception must not escape a worker thread; a note too large to hold is unreadable.
            try {
                if (auto text = read_note(root, note.path, stores[thread], spills[thread])) {
                    note.text = *text;
                    note.readable = true;
                }
            } catch (const std::exception&) {
                note.readable = false;
            }
        }
    });
    for (TextStore& store : stores)
        for (auto& block : store.take()) scan.blocks_.push_back(std::move(block));
    return scan;
}

}  // namespace tavelo
