#pragma once
// Whole-file reading and writing for the vault's operations (internal to the module).

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavelo::vault_detail {

// How a note that is not UTF-8 is reported by the reads of one note.
inline constexpr std::string_view not_utf8_note_text = "the file is not valid UTF-8 text";

enum class WriteMode { replace, create_new };
// With create_new, anything standing at the path (a dangling link included) fails the write, and a
// file that cannot be written whole is removed again.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes, WriteMode mode);

// The SHA-256 of a regular file's bytes (links followed), read in pieces so that a large note is never held
// whole for it. Anything but a regular file fails, so that a pipe standing at a note's path cannot hold the
// caller; the message is the system's error text.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// Whether any entry stands at the path, a link that leads nowhere included.
bool entry_exists(const std::filesystem::path& path);

}  // namespace tavelo::vault_detail
