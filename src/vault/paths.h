#pragma once
// Vault-relative note paths: the check that keeps every note operation inside the vault, the clean-up of
// typed note names, and finding a note from a loose name or path.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "vault/scan.h"

namespace tavelo {

// The file below `root` that `rel` names ("\" read as "/"), or "invalid note path: {}". Touches no file.
Result<std::filesystem::path> resolve_note_path(const std::filesystem::path& root, std::string_view rel);

// `resolve_note_path` for an operation on a note: a path that names a folder (or a link to one) is refused
// with "not a note: {} is a folder", so no note operation moves, trashes or writes over a category.
Result<std::filesystem::path> resolve_note_file(const std::filesystem::path& root, std::string_view rel);

// `resolve_note_path` for a caller that must reach no file outside the vault: the file, or for a new note
// the folder it would be made in, must lie inside the vault's real folder once links are followed;
// otherwise "note links outside the vault: {}".
Result<std::filesystem::path> resolve_note_within_vault(const std::filesystem::path& root, std::string_view rel);

// The vault-relative path, as the listing writes it, of the file that `rel` names ("Work\a.md" and
// "Work//a.md/" give "Work/a.md"): the path the search index knows the note by. Fails as
// `resolve_note_path` does.
Result<std::string> normal_note_path(const std::filesystem::path& root, std::string_view rel);

// Trims white space, drops trailing ".md", replaces / \ * : ? " < > | by "-". May return "".
std::string sanitize_note_name(std::string_view name);
// Removes every leading and trailing "/" (not "\").
std::string trim_slashes(std::string_view text);
// Removes every trailing ".md", case-sensitively.
std::string trim_md_suffix(std::string_view text);

// The vault-relative path of the one note that `query` names: an exact path first, else a note name
// (ASCII case ignored). Fails with "no note matches '{}'" or "'{}' is ambiguous: {}". A note that a scan
// within the vault left unread because it links outside is found like any other.
// The scan's warnings are logged, as the listing it searches logs them; a root is walked first.
Result<std::string> resolve_note_query(const NoteScan& scan, std::string_view query);
Result<std::string> resolve_note_query(const std::filesystem::path& root, std::string_view query);

// The note file's whole text, or "cannot read {}: {}".
Result<std::string> read_note_raw(const std::filesystem::path& root, std::string_view rel);

}  // namespace tavelo
