#pragma once
// Opening the vault folder: reserved folders, and the welcome note and sample plugin for an empty vault.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "vault/scan.h"

namespace tavelo {

// Turns the profile's vault path into the vault root ("~" is the home folder), creates "_attachements"
// and "_plugins", and seeds a vault without notes and an empty "_plugins". Fails only when a reserved
// folder cannot be created.
Result<std::filesystem::path> vault_init(std::string_view vault_path);

// vault_init, which reads the vault's notes to see whether it holds a readable one, together with that
// read's scan while it still shows the vault's notes (nothing was seeded), for a caller that lists the vault
// next. `visit` (if any) sees each readable note as it is read; the scan keeps no texts.
struct OpenedVault {
    std::filesystem::path root;
    std::optional<NoteScan> scan;
};
Result<OpenedVault> vault_open(std::string_view vault_path, const NoteVisitor* visit);

// The seeded texts, exposed for tests and for anyone who wants to show them.
std::string_view welcome_note_body();
std::string_view sample_plugin_manifest();
std::string_view sample_plugin_entrypoint();

}  // namespace tavelo
