#pragma once
// What Tavelo needs of the operating system. Linux code lives in linux*.cpp; another system's
// implementation sits beside it and is chosen at build time. Nothing outside this folder includes an OS header.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tavelo::platform {

// --- Local time ---------------------------------------------------------------------------------

// Formats `when` in the local time zone. Supports the strftime conversions plus "%3f" (milliseconds,
// three digits), as used in "%Y-%m-%d", "%H:%M:%S", "%Y-%m-%d %H:%M:%S" and "%Y%m%d-%H%M%S%3f".
std::string format_local_time(std::string_view pattern,
                              std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Local date of a file time (for a note's modification date), "%Y-%m-%d".
std::optional<std::string> file_mtime_date(const std::filesystem::path& file);

// --- Known folders ------------------------------------------------------------------------------
// Read from the environment on every call: tests change it between cases.

// The user's home folder ($HOME, else the password database).
std::optional<std::filesystem::path> home_dir();
// Where per-user settings folders live ($XDG_CONFIG_HOME, else ~/.config).
std::optional<std::filesystem::path> settings_base_dir();
// The user's Documents folder (XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents).
std::optional<std::filesystem::path> documents_dir();

// --- Paths as text -------------------------------------------------------------------------------

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The local path that a "file:" URI names (percent escapes decoded); nullopt for any other URI.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

// --- Files ---------------------------------------------------------------------------------------

// Moves a file or folder to the user's trash. The message of a failure is the trash service's own text.
Result<void> move_to_trash(const std::filesystem::path& path);

// Creates a folder with all missing parents; a failure is ignored (the log's folder is best effort).
void create_directories_quietly(const std::filesystem::path& dir);

// Appends `line` to the file in one write on an O_APPEND descriptor, creating the file when missing, so
// lines from concurrent writers never interleave. Opened and closed per call; every failure is ignored.
void append_line_to_file(const std::filesystem::path& file, std::string_view line);

// Several processes change one vault and no lock spans them, so a test for an entry followed by a step
// that relies on it is a race. The steps below let the file system decide in one step instead.

// A fresh name for a temporary file beside the file `file_name`: that name (cut at a character boundary
// where the whole would be too long for a folder entry), ".", a random part and ".tmp", such as
// "a.md.Xq3kR9zT0b.tmp". Never the name of a note, and recognisable when a crash leaves one behind.
std::string temporary_file_name(std::string_view file_name);

// Replaces `target` with `bytes` through a temporary file of its own beside it, created exclusively
// under `temporary_file_name`, so concurrent replacements never share or remove one another's. It is
// given the permission bits, owner and group of the regular file it replaces (as far as allowed; a new
// file gets the default mode), written, flushed to disk and renamed over `target`, then the folder is
// flushed. A failure at any step removes the temporary file again and leaves `target` as it was. A link
// at `target` is replaced, not followed.
Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view bytes);

// How a step that refuses to replace ended: done, or nothing changed because an entry (a link that
// leads nowhere included) already stood at the target.
enum class Placed { done, target_exists };

// Moves `from` to `to` in one step that never replaces an entry at `to`. Where the file system lacks such
// a rename, a hard link and the removal of `from` do the same; where it has no hard links either, an
// empty file created exclusively at `to` reserves the name and the rename replaces only that.
Result<Placed> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// One way of the above alone, so that each can be tried on a file system that has them all.
enum class NoReplaceWay { rename_flag, hard_link, reserved_name };
Result<Placed> move_without_replacing_by(NoReplaceWay way, const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Writes `bytes` as the new file `target`: into a temporary file beside it, flushed, then moved there
// without replacing, so the file appears whole or not at all. `target_exists` when anything stands there.
Result<Placed> write_new_file(const std::filesystem::path& target, std::string_view bytes);

// Copies the regular file `from` the same way to the first of `candidate(0)`, `candidate(1)`, ... at which
// nothing stands (all in one folder), and returns that path. Only the copy's own temporary file is ever
// removed. The message is the system's error text ("not a regular file" for a FIFO or device).
Result<std::filesystem::path> copy_to_new_file(const std::filesystem::path& from,
                                               const std::function<std::filesystem::path(unsigned)>& candidate);

// Device and inode of a folder or file, following links: what tells a folder link that leads back to
// one of its own ancestors.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// One entry of a folder: its name, whether it is a folder or a regular file (links followed), and then its
// identity when it can be had; whether the entry itself is a link.
struct FolderEntry {
    std::string name;
    bool is_folder = false;
    std::optional<FileIdentity> identity;
    bool is_link = false;
    // As the folder's listing or a look at the entry told.
    bool is_regular_file = false;
};
// A folder held open, to list it and read the files in it by name: each file is then found from the folder,
// not by walking its whole path again. Moves, never copies; closes the folder when destroyed.
class OpenFolder {
public:
    explicit OpenFolder(const std::filesystem::path& dir);
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&&) = delete;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // Whether the folder could be opened.
    bool is_open() const { return handle_ != nullptr; }
    // Its entries in the file system's order, "." and ".." left out, appended to `entries`; those read before
    // a failure are kept. Lists once: a second call appends nothing.
    void list(std::vector<FolderEntry>& entries);
    // The whole content of the regular file `entry` in this folder (a link to one included), never waiting
    // for a writer: read into `room` allocating nothing (the number of bytes read, or room.size() + 1 when
    // the file holds more than `room` can take, whose bytes are then only a part), or as read_file_into
    // reads. Anything else (a device, a FIFO, a socket) fails with "not a regular file" before a byte is
    // read. What is opened is a regular file, so a read that gives less than was asked for is its end, which
    // spares a second read.
    Result<std::size_t> read_file_fitting(const FolderEntry& entry, std::span<char> room) const;
    Result<void> read_file_into(const FolderEntry& entry, std::string& bytes) const;

private:
    void* handle_ = nullptr;
};

// Whether a read may wait for a writer. Files found in the vault never do, and are read only when they are
// regular files (after links): a FIFO, or a link to /dev/zero, that carries a note's or a manifest's name
// must neither hang the caller nor fill its memory; it fails with "not a regular file" at once. A file the
// user names, such as the pipe of `<(...)`, is read whatever it is, waiting for its writer.
enum class ReadWait { never, for_writer };

// A file's whole content, read through one descriptor sized by its own fstat, into `bytes` (whose
// earlier content is dropped; its room is kept for the next read). The message is the system's error text.
Result<void> read_file_into(const std::filesystem::path& path, std::string& bytes, ReadWait wait = ReadWait::never);
Result<std::string> read_file_bytes(const std::filesystem::path& path, ReadWait wait = ReadWait::never);

// What a read of text gives for bytes that are not UTF-8, unless its caller words it otherwise.
inline constexpr std::string_view not_utf8_stream_text = "stream did not contain valid UTF-8";
// read_file_bytes for text: content that is not valid UTF-8 fails with `not_utf8_text`.
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::string_view not_utf8_text = not_utf8_stream_text,
                                   ReadWait wait = ReadWait::never);

// The system's text for an errno value, as the file operations report it.
std::string error_text(int errno_value);

// --- Processes -----------------------------------------------------------------------------------

// The read end of a pipe from a child process. Owns the descriptor and closes it when destroyed.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(int fd) noexcept : fd_(fd) {}
    PipeReader(PipeReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() { close(); }

    // Up to `size` bytes; 0 at the end of the stream. The message is the system's error text.
    Result<std::size_t> read(char* buffer, std::size_t size);
    void close() noexcept;
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct ProcessSpec {
    std::string program;                // a name without "/" is searched on PATH
    std::vector<std::string> args;      // after the program name, each passed as one argument
    std::filesystem::path working_dir;  // empty: the caller's current folder
    // The child leads a process group of its own, which end_process_groups ends with all it started. Off,
    // it stays in the caller's group and gets the terminal's signals (Ctrl+C) with the caller.
    bool own_group = false;
};

// A started child whose standard output and standard error are pipes; standard input and the
// environment are the caller's. The pipes may be moved out to reader threads.
class ChildProcess {
public:
    ChildProcess(int pid, PipeReader out, PipeReader err, int group = 0)
        : stdout_pipe(std::move(out)), stderr_pipe(std::move(err)), pid_(pid), group_(group) {}

    PipeReader stdout_pipe;
    PipeReader stderr_pipe;

    // Waits without a time limit. The exit status, or 128 + the signal number for a child ended by a
    // signal, as shells report it. The message is the system's error text.
    Result<int> wait();
    // The process group the child leads (ProcessSpec::own_group), else 0.
    int group() const { return group_; }

private:
    int pid_;
    int group_;
};

// The message is the system's error text (a missing program, a working folder that cannot be entered).
Result<ChildProcess> start_process(const ProcessSpec& spec);

// Whether any process is left in the process group.
bool process_group_alive(int group);

// Ends every process of the groups: asks them to stop, gives them up to `grace` to do so, then kills what
// is left. Returns once no process of the groups is left or the kill has been sent.
void end_process_groups(const std::vector<int>& groups, std::chrono::milliseconds grace);

// Shows a folder (or file) in the desktop's file manager through `xdg-open`, without waiting for it; the
// opener is reaped when it ends. The message is the system's error text when it cannot be started.
Result<void> open_folder(const std::filesystem::path& folder);

// The folder of the running executable.
std::optional<std::filesystem::path> executable_dir();

// Loads a shared module (kept loaded for the process's life) and finds the function `symbol` in it; the
// loader's own text on failure.
Result<void*> load_module_function(const std::filesystem::path& module, const char* symbol);

// The first executable file named `program` in a folder of PATH, as the program search finds it.
std::optional<std::filesystem::path> find_program_on_path(std::string_view program);

// --- Memory --------------------------------------------------------------------------------------

// Asks the system to back the whole huge pages inside [start, start + size) with huge pages, when it can.
// Only a hint: large arenas that are walked over and over fault far less with it.
void advise_huge_pages(void* start, std::size_t size);

// Lets the allocator grow its heaps in large steps: a whole-vault read from several threads otherwise
// spends much of its time asking the system for a little more memory, thousands of times.
void tune_allocator_for_bulk_reads();
// Gives the memory that the allocator holds free back to the system: what a long-running process read in
// bulk at its start and let go of would otherwise stay counted against it.
void release_free_memory();

// --- Standard streams ----------------------------------------------------------------------------

// Whether standard output is a terminal (and not a pipe or a file).
bool stdout_is_terminal();

// Makes a write to a closed pipe fail with an error instead of ending the process.
void ignore_broken_pipe();

}  // namespace tavelo::platform
