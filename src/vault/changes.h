#pragma once
// The operations that change the vault. Each logs one "info" record (source "vault") when it succeeds
// and nothing when it fails. None takes a lock: callers serialise access to the vault.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vault/note.h"

namespace tavelo {

// Replaces an existing note's text; a readable front matter block gets `updated` = today and is written
// anew, any other text is written byte for byte. Returns the note read back.
Result<NoteWithBody> save_note(const std::filesystem::path& root, std::string_view rel, std::string_view content);

// `save_note` for a writer that knows which text it is replacing: the note is saved only while its bytes still
// have the SHA-256 `expected_sha256` (hex), and otherwise left alone with "note changed on disk: {}". An empty
// `expected_sha256` expects no note at the path: the text is written back as a new note there (its folder
// made again), and a note found there is left alone with "note already exists: {}". Compares the disk's
// bytes at the moment of the save, so the caller holds the vault lock around it as around any change.
Result<NoteWithBody> save_note_if_unchanged(const std::filesystem::path& root, std::string_view rel,
                                            std::string_view content, std::string_view expected_sha256);

// The SHA-256 (hex) of a note's bytes as they are on disk, or nullopt when nothing stands at its path: how a
// writer that kept only the digest of the text it read learns whether that text is still there, without reading
// the note across to itself.
Result<std::optional<std::string>> note_sha256(const std::filesystem::path& root, std::string_view rel);

// Creates "{name}.md" in `category` ("" or "Uncategorized" for the root) with a fresh front matter.
Result<NoteWithBody> create_note(const std::filesystem::path& root, std::string_view name,
                                 std::string_view category);

// Moves a note to a new name and category; an old folder left empty is removed.
Result<NoteWithBody> rename_note(const std::filesystem::path& root, std::string_view rel, std::string_view new_name,
                                 std::string_view new_category);

// Moves a note to the user's trash.
Result<void> trash_note(const std::filesystem::path& root, std::string_view rel);

// Copies outside UTF-8 text files into the vault root as notes; returns their vault-relative paths in
// order. Stops at the first failing source (one that is not UTF-8 text included), keeping what was
// copied before it.
Result<std::vector<std::string>> import_files(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& sources);

// A source that `import_each_file` did not take in. `message` is the one the log and the command line
// show ("import {}: {}" with `file` and `reason`, or "invalid file: {}" for a path without a file name).
struct ImportFailure {
    std::string file;
    std::string reason;
    std::string message;
};

struct ImportReport {
    std::vector<std::string> imported;  // vault-relative paths, in the order of the sources
    std::vector<ImportFailure> failed;  // in the order of the sources
};

// As `import_files`, but a failing source is reported and the others are still taken in. Logs
// "imported {} file(s)" when any was.
ImportReport import_each_file(const std::filesystem::path& root, const std::vector<std::filesystem::path>& sources);

// Stores image bytes as "_attachements/img-{stamp}.{ext}" and returns that vault-relative path.
Result<std::string> save_attachment(const std::filesystem::path& root, std::string_view bytes, std::string_view ext);

}  // namespace tavelo
