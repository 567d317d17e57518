/*
 * Tests loading and saving the profile, each test with its own home, settings and data folders.
 * profile_load reads profile.json in the settings folder; an object with the required keys or an
 * array of four or five values loads and leaves the file byte for byte, while anything else is
 * replaced by the defaults with one info record. profile_save writes pretty JSON in a fixed key
 * order and puts it in place by rename. When the defaults cannot be written, load logs one error
 * with the same text save returns and still hands back the defaults.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "logger/logger.h"
#include "profile/profile.h"
#include "test_support/log_records.h"
#include "test_support/temp_dir.h"

using namespace tavelo;
using namespace tavelo::test_support;
namespace fs = std::filesystem;

namespace {

// Every test runs with its own home, settings and data folders.
class ProfileTest : public ::testing::Test {
protected:
    // Declared first because members initialize in declaration order, and the three environment
    // overrides below use its path.
    TempDir dir;
    ScopedEnv home{"HOME", (dir.path() / "home").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};

    fs::path settings() const { return dir.path() / "config" / "tavelo"; }
    fs::path file() const { return settings() / "profile.json"; }
    // With no user-dirs file, the default vault is Documents/TaveloVault under the home folder.
    std::string default_vault() const { return (dir.path() / "home" / "Documents" / "TaveloVault").string(); }

    // Creates the settings folder first, since a fresh test has no config tree.
    void put(const std::string& text) {
        fs::create_directories(settings());
        write_file(file(), text);
    }
};

// The exact text saved for the defaults: two-space indent, keys in a fixed order, no newline at
// the end.
std::string default_file_text(const std::string& vault) {
    return "{\n  \"vaultPath\": \"" + vault +
           "\",\n  \"theme\": \"fluent-blue\",\n  \"editorFontSize\": 14,\n  \"logLevel\": \"info\",\n"
           "  \"themeMode\": \"system\"\n}";
}

TEST_F(ProfileTest, ConfigDirFollowsTheSettingsBase) {
    EXPECT_EQ(config_dir(), settings());
    {
        // An empty XDG_CONFIG_HOME counts as unset and falls back to .config under HOME, like the
        // absent one below.
        ScopedEnv empty_xdg("XDG_CONFIG_HOME", "");
        EXPECT_EQ(config_dir(), dir.path() / "home" / ".config" / "tavelo");
    }
    ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(config_dir(), dir.path() / "home" / ".config" / "tavelo");
}

TEST_F(ProfileTest, MissingFolderIsCreatedWithTheDefaults) {
    Profile loaded;
    // records_during returns the log records made while the lambda runs, so only this load's
    // records are checked.
    const auto records = records_during([&] { loaded = profile_load(); });

    Profile expected;
    expected.vaultPath = default_vault();
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(read_file(file()), default_file_text(default_vault()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "info");
    EXPECT_EQ(records[0].source, "profile");
    EXPECT_EQ(records[0].message, "created profile at " + file().string());
}

TEST_F(ProfileTest, DefaultVaultIsTheXdgDocumentsFolder) {
    fs::create_directories(dir.path() / "config");
    // The documents folder comes from user-dirs.dirs in the settings base, with $HOME expanded.
    write_file(dir.path() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(default_profile().vaultPath, (dir.path() / "home" / "Dokumente" / "TaveloVault").string());
}

TEST_F(ProfileTest, RepairTable) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Profile> loads;  // nullopt: replaced by the defaults
    };
    // Kept compact so the check that a readable file stays untouched can compare text exactly.
    const std::string five = R"({"vaultPath":"/v","theme":"t","editorFontSize":9,"logLevel":"debug","themeMode":"dark"})";
    // Profile's fields in order: vaultPath, theme, editorFontSize, logLevel, themeMode.
    const Profile dark{"/v", "t", 9, "debug", "dark"};
    const Profile system{"/v", "t", 9, "debug", "system"};
    // themeMode is optional and defaults to "system"; logLevel is required. The font size must be
    // a plain integer from 0 to 4294967295. Unknown keys are ignored, but a repeated key, a key
    // spelled only in another case, a null value, a leading byte-order mark, invalid UTF-8,
    // trailing data or a trailing comma all fail. Arrays need four or five elements.
    const Case cases[] = {
        {"all five keys", five, dark},
        {"pretty with CRLF and blanks", "\r\n {\r\n\t\"vaultPath\" : \"/v\", \"theme\":\"t\",\"editorFontSize\":9,"
                                        "\"logLevel\":\"debug\",\"themeMode\":\"dark\"}\r\n",
         dark},
        {"no themeMode", R"({"vaultPath":"/v","theme":"t","editorFontSize":9,"logLevel":"debug"})", system},
        {"extra keys of any kind", R"({"x":[{}],"vaultPath":"/v","theme":"t","editorFontSize":9,"logLevel":"debug","Theme":1})",
         system},
        {"array of four", R"(["/v","t",9,"debug"])", system},
        {"array of five", R"(["/v","t",9,"debug","dark"])", dark},
        {"largest font size", R"(["/v","t",4294967295,"debug"])", Profile{"/v", "t", 4294967295u, "debug", "system"}},
        {"no logLevel", R"({"vaultPath":"/v","theme":"t","editorFontSize":9})", std::nullopt},
        {"font size as text", R"(["/v","t","14","debug"])", std::nullopt},
        {"fractional font size", R"(["/v","t",14.5,"debug"])", std::nullopt},
        {"negative font size", R"(["/v","t",-1,"debug"])", std::nullopt},
        {"font size with exponent", R"(["/v","t",1e1,"debug"])", std::nullopt},
        {"font size past u32", R"(["/v","t",4294967296,"debug"])", std::nullopt},
        {"second object", five + "{}", std::nullopt},
        {"theme twice", R"({"vaultPath":"/v","theme":"t","theme":"u","editorFontSize":9,"logLevel":"debug"})",
         std::nullopt},
        {"null theme", R"({"vaultPath":"/v","theme":null,"editorFontSize":9,"logLevel":"debug"})", std::nullopt},
        {"null themeMode", R"(["/v","t",9,"debug",null])", std::nullopt},
        {"key in other case only", R"({"vaultPath":"/v","Theme":"t","editorFontSize":9,"logLevel":"debug"})",
         std::nullopt},
        {"empty file", "", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF" + five, std::nullopt},
        {"array of three", R"(["/v","t",9])", std::nullopt},
        {"array of six", R"(["/v","t",9,"debug","dark","x"])", std::nullopt},
        {"not UTF-8", "{\"vaultPath\":\"/v\xFF\",\"theme\":\"t\",\"editorFontSize\":9,\"logLevel\":\"debug\"}",
         std::nullopt},
        {"top-level string", R"("profile")", std::nullopt},
        {"trailing comma", R"(["/v","t",9,"debug",])", std::nullopt},
    };
    // put overwrites the file each round, so a case never sees the previous case's repaired file.
    for (const Case& c : cases) {
        put(c.text);
        Profile loaded;
        const auto records = records_during([&] { loaded = profile_load(); });
        if (c.loads) {
            EXPECT_EQ(loaded, *c.loads) << c.name;
            // Even CRLF, blanks and extra keys are left on disk as read; only an unreadable file
            // is rewritten.
            EXPECT_EQ(read_file(file()), c.text) << c.name << ": a readable file stays untouched";
            EXPECT_TRUE(records.empty()) << c.name;
        } else {
            Profile defaults;
            defaults.vaultPath = default_vault();
            EXPECT_EQ(loaded, defaults) << c.name;
            EXPECT_EQ(read_file(file()), default_file_text(default_vault())) << c.name;
            // Each repair logs once, at info level, as a newly created profile.
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_EQ(records[0].level, "info") << c.name;
            EXPECT_EQ(records[0].source, "profile") << c.name;
            EXPECT_EQ(records[0].message, "created profile at " + file().string()) << c.name;
        }
    }
}

TEST_F(ProfileTest, ExtraKeyIsDroppedAtTheNextSave) {
    put(R"({"vaultPath":"/v","theme":"t","editorFontSize":9,"logLevel":"debug","extra":true})");
    // The extra key is read and ignored, so the next save writes only the five known keys.
    ASSERT_TRUE(profile_save(profile_load()));
    EXPECT_EQ(read_file(file()).find("extra"), std::string::npos);
}

TEST_F(ProfileTest, SaveWritesPrettyJsonThatReadsBack) {
    // Backslashes and quotes in the path are escaped in the file, non-ASCII text is written as is,
    // and a font size of 0 is valid.
    const Profile profile{"C:\\Users\\Zoë \"Q\"", "fluent-blue", 0, "warn", "light"};
    ASSERT_TRUE(profile_save(profile));
    const std::string text = read_file(file());
    EXPECT_EQ(text,
              "{\n  \"vaultPath\": \"C:\\\\Users\\\\Zoë \\\"Q\\\"\",\n  \"theme\": \"fluent-blue\",\n"
              "  \"editorFontSize\": 0,\n  \"logLevel\": \"warn\",\n  \"themeMode\": \"light\"\n}");
    // The saved file is exactly profile_to_json's text.
    EXPECT_EQ(text, profile_to_json(profile));
    EXPECT_EQ(profile_load(), profile);
}

// A reader must never meet a half-written profile: it would replace it with the defaults. The new text
// therefore arrives by rename, which a hard link to the old file shows: the link keeps the old bytes.
TEST_F(ProfileTest, SaveReplacesTheFileWholeInsteadOfRewritingIt) {
    ASSERT_TRUE(profile_save(default_profile()));
    const std::string before = read_file(file());
    // The hard link shares the file's data: writing in place would change what the link shows, a
    // rename leaves the link on the old bytes.
    fs::create_hard_link(file(), dir.path() / "old-profile.json");
    Profile changed = default_profile();
    changed.theme = "dark-blue";
    ASSERT_TRUE(profile_save(changed));
    EXPECT_EQ(read_file(dir.path() / "old-profile.json"), before);
    EXPECT_EQ(profile_load(), changed);
    // The temporary file the rename starts from is gone after the save.
    EXPECT_FALSE(fs::exists(settings() / "profile.json.tmp"));
}

TEST_F(ProfileTest, UnwritableSettingsAreLoggedAndTheDefaultsStillReturned) {
    // A file where the settings folder should be: neither reading nor saving can succeed.
    fs::create_directories(dir.path() / "config");
    // A plain file where the settings folder belongs makes every path below it fail with "not a
    // directory".
    write_file(settings(), "not a folder");
    const Result<void> saved = profile_save(Profile{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::make_error_code(std::errc::not_a_directory).message());

    Profile loaded;
    // Load finds no file, tries to write the defaults, fails and logs that failure at error level,
    // yet still returns the defaults.
    const auto records = records_during([&] { loaded = profile_load(); });
    EXPECT_EQ(loaded.vaultPath, default_vault());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "error");
    EXPECT_EQ(records[0].source, "profile");
    EXPECT_EQ(records[0].message, "cannot create profile: " + saved.error());
}

TEST_F(ProfileTest, FolderInPlaceOfTheFileIsRepairedOrReported) {
    // A folder at the file's own path: the write fails with "is a directory", the folder stays,
    // and no temporary file or link is left beside it.
    fs::create_directories(file());
    Profile loaded;
    const auto records = records_during([&] { loaded = profile_load(); });
    EXPECT_EQ(loaded.vaultPath, default_vault());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "error");
    EXPECT_EQ(records[0].message,
              "cannot create profile: " + std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(settings() / "profile.json.tmp")));
}

TEST_F(ProfileTest, ReadingMessagesAreTheReadersOwn) {
    // Text parsing reports line and column; the value readers report lengths and types.
    EXPECT_EQ(profile_from_json(R"({"vaultPath":"v"})").error(), "missing field `theme` at line 1 column 17");
    EXPECT_EQ(profile_from_value(nlohmann::json::parse(R"(["v","t",1,"l","s","x"])")).error(),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(profile_from_value(nlohmann::json::parse(R"(["v"])")).error(),
              "invalid length 1, expected struct Profile with 5 elements");
    EXPECT_EQ(profile_from_value(nlohmann::json(3)).error(), "invalid type: integer `3`, expected struct Profile");
    EXPECT_EQ(profile_to_value(Profile{"v", "t", 1, "l", "s"}).dump(),
              R"({"vaultPath":"v","theme":"t","editorFontSize":1,"logLevel":"l","themeMode":"s"})");
    // Matches the value a profile without themeMode loads with.
    EXPECT_EQ(default_theme_mode(), "system");
}

}  // namespace
