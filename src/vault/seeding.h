#pragma once
// Opening the vault folder: reserved folders, and the welcome note and sample plugin for an empty vault.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tavelo {

// Turns the profile's vault path into the vault root ("~" is the home folder), creates "_attachements"
// and "_plugins", and seeds a vault without notes and an empty "_plugins". Fails only when a reserved
// folder cannot be created.
Result<std::filesystem::path> vault_init(std::string_view vault_path);

// The seeded texts, exposed for tests and for anyone who wants to show them.
std::string_view welcome_note_body();
std::string_view sample_plugin_manifest();
std::string_view sample_plugin_entrypoint();

}  // namespace tavelo
