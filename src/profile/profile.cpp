/*
 * Reads, writes and defaults the user's profile record. Both readers check their input against one
 * strict kind, and `profile_from` copies the checked fields into a Profile. `profile_load` reads
 * the file under `config_dir`; on any read or parse failure it writes the default profile over it
 * through `profile_save`, which creates the folder first and then replaces the file durably.
 */
#include "profile/profile.h"

#include <system_error>

#include "common/json_write.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace tavelo {

namespace fs = std::filesystem;

namespace {

// Fields follow Profile's member order. Only themeMode may be absent, reading as
// `default_theme_mode()`; lacking any other field fails the read, so `profile_load` replaces that
// file with defaults.
const json::Kind& profile_kind() {
    static const json::Kind kind = json::Kind::structure(
        {"Profile",
         {{"vaultPath", json::Kind::string()},
          {"theme", json::Kind::string()},
          {"editorFontSize", json::Kind::u32()},
          {"logLevel", json::Kind::string()},
          {"themeMode", json::Kind::string(), json::Presence::defaulted, default_theme_mode()}}});
    return kind;
}

Profile profile_from(const json::Value& value) {
    Profile profile;
    profile.vaultPath = value.field("vaultPath").text();
    profile.theme = value.field("theme").text();
    profile.editorFontSize = static_cast<std::uint32_t>(value.field("editorFontSize").unsigned_number());
    profile.logLevel = value.field("logLevel").text();
    profile.themeMode = value.field("themeMode").text();
    return profile;
}

}  // namespace

fs::path config_dir() {
    // Without a platform settings base this falls back to "./tavelo", relative to the working
    // directory.
    if (auto base = platform::settings_base_dir()) return *base / "tavelo";
    return fs::path(".") / "tavelo";
}

std::string default_theme_mode() { return "system"; }

Profile default_profile() {
    fs::path base;
    // The vault's base is tried in order: Documents, then home, then the current directory. With
    // no Documents folder and a home of "/home/me", the vault is "/home/me/TaveloVault".
    if (auto documents = platform::documents_dir()) base = *documents;
    else if (auto home = platform::home_dir()) base = *home;
    else base = ".";
    // Every field but vaultPath keeps its member default.
    Profile profile;
    profile.vaultPath = platform::path_to_text(base / "TaveloVault");
    return profile;
}

nlohmann::ordered_json profile_to_value(const Profile& profile) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["vaultPath"] = profile.vaultPath;
    value["theme"] = profile.theme;
    value["editorFontSize"] = profile.editorFontSize;
    value["logLevel"] = profile.logLevel;
    value["themeMode"] = profile.themeMode;
    return value;
}

std::string profile_to_json(const Profile& profile) {
    // Texts set through the command line may hold bytes that are not UTF-8; the writer puts U+FFFD in
    // their place rather than failing the save.
    return json_pretty(profile_to_value(profile));
}

Result<Profile> profile_from_json(std::string_view text) {
    Result<json::Value> read = json::read(text, profile_kind());
    if (!read) return read.take_error();
    return profile_from(*read);
}

// The same kind as the file reader, so values from the window meet the same rules as the file.
Result<Profile> profile_from_value(const nlohmann::json& value) {
    Result<json::Value> read = json::read_value(value, profile_kind());
    if (!read) return read.take_error();
    return profile_from(*read);
}

Result<void> profile_save(const Profile& profile) {
    const fs::path dir = config_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A folder that cannot be created fails the save with the file system's message before
    // anything is written.
    if (ec) return fail(ec.message());
    // Written whole beside the file and renamed over it: a load that ran into a half-written file would
    // take it for a broken one and put the default profile in its place.
    return platform::replace_file_durably(dir / "profile.json", profile_to_json(profile));
}

Profile profile_load() {
    const fs::path file = config_dir() / "profile.json";
    if (auto text = platform::read_text_file(file)) {
        // Only a file that was both read and parsed is returned as is.
        if (Result<Profile> read = profile_from_json(*text)) return std::move(read).value();
    }
    // Reached for a missing, unreadable or invalid file. The default is returned even when saving
    // it fails; only the log line differs.
    Profile profile = default_profile();
    if (Result<void> saved = profile_save(profile)) {
        log_message("info", "profile", msg("created profile at {}", platform::path_to_text(file)));
    } else {
        log_message("error", "profile", msg("cannot create profile: {}", saved.error()));
    }
    return profile;
}

}  // namespace tavelo
