#pragma once
// The user's settings: one small record stored as "profile.json" in the settings folder. Nothing keeps it
// in memory between requests; whoever needs it loads it again.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tavelo {

struct Profile {
    std::string vaultPath;
    std::string theme = "fluent-blue";
    std::uint32_t editorFontSize = 14;
    std::string logLevel = "info";
    std::string themeMode = "system";

    bool operator==(const Profile&) const = default;
};

// The settings folder (also home of the log file). Creates nothing and never fails.
std::filesystem::path config_dir();

// The profile with every default, its vault the Documents folder joined with "TaveloVault".
Profile default_profile();

// "system": the value a missing themeMode reads as.
std::string default_theme_mode();

// Reads the file afresh. Never fails: a missing, unreadable or unparsable file yields the default profile,
// which is then written over it (logged as "created profile at {}" or "cannot create profile: {}").
Profile profile_load();

// Creates the settings folder and replaces "profile.json" through a temporary file of its own beside it, so no load
// meets a half-written file. The message is the file system's text.
Result<void> profile_save(const Profile& profile);

// Pretty JSON, two-space indent, keys in member order, no line end after the closing brace.
std::string profile_to_json(const Profile& profile);

// The profile as a JSON object with its keys in member order (for replies that carry it).
nlohmann::ordered_json profile_to_value(const Profile& profile);

// Strict reading of a profile from JSON text (as in the file) or from an already parsed value (as the
// window's arguments arrive). The message is the JSON reader's ("missing field `theme`",
// "invalid type: ..., expected struct Profile", ...).
Result<Profile> profile_from_json(std::string_view text);
Result<Profile> profile_from_value(const nlohmann::json& value);

}  // namespace tavelo
