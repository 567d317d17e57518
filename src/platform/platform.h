#pragma once
// What Tavelo needs of the operating system. Linux code lives in linux*.cpp; another system's
// implementation sits beside it and is chosen at build time. Nothing outside this folder includes an OS header.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// --- Files ---------------------------------------------------------------------------------------

// Moves a file or folder to the user's trash. The message of a failure is the trash service's own text.
Result<void> move_to_trash(const std::filesystem::path& path);

// Copies a file's bytes to `to`, replacing what is there. The message is the system's error text.
Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates a folder with all missing parents; a failure is ignored (the log's folder is best effort).
void create_directories_quietly(const std::filesystem::path& dir);

// Appends `line` to the file in one write on an O_APPEND descriptor, creating the file when missing, so
// lines from concurrent writers never interleave. Opened and closed per call; every failure is ignored.
void append_line_to_file(const std::filesystem::path& file, std::string_view line);

// Replaces `target` with `bytes` through the temporary file `temp` beside it: the temporary file is
// opened without following a link at its path (a link standing there is removed first), written,
// flushed to disk and renamed over `target`, then the folder is flushed. A failed rename leaves `temp`.
Result<void> replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                                  std::string_view bytes);

// Device and inode of a folder or file, following links: what tells a folder link that leads back to
// one of its own ancestors.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The system's text for an errno value, as the file operations report it.
std::string error_text(int errno_value);

}  // namespace tavelo::platform
