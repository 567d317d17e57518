/*
 * Tests parse_plugin_manifest, plugin_meta_to_json and discover_plugins. Manifests come in object
 * form or in positional array form, and every parse error must carry a " at line " position.
 * discover_plugins reads plugin.json in each subfolder of the vault's _plugins folder and warns
 * about and skips unusable ones. It logs one info line with the count and returns the plugins
 * sorted by name, with dir set to the real folder. LogCapture::begin starts recording log lines,
 * which the tests compare exactly.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/text.h"
#include "plugins/plugins.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace tavelo;
using namespace std::string_literals;
using plugins_test::LogCapture;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Builds a minimal object manifest. The default entry point run.sh is the file add_plugin creates,
// so such plugins pass the entry point check.
std::string manifest(std::string_view name, std::string_view entrypoint = "run.sh") {
    return msg(R"({"name": "{}", "entrypoint": "{}"})", name, entrypoint);
}

// A plugin folder with its manifest and an entry point file.
void add_plugin(const fs::path& vault, std::string_view folder, std::string_view name) {
    // Folder and plugin name are separate, so sorting tests can show the order follows the name
    // and not the folder.
    write_file(vault / "_plugins" / folder / "plugin.json", manifest(name));
    write_file(vault / "_plugins" / folder / "run.sh", "");
}

std::vector<std::string> names(const std::vector<PluginMeta>& plugins) {
    std::vector<std::string> out;
    for (const PluginMeta& p : plugins) out.push_back(p.name);
    return out;
}

// Cuts from the last " at line " to the end, so messages compare without their position. A message
// without one comes back whole.
std::string strip_position(const std::string& message) {
    std::size_t at = message.rfind(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
}

}  // namespace

// The array form is positional: name, description, version, entrypoint, then optional args. dir
// stays empty after parsing even when the manifest has a "dir" key, which is ignored like any
// unknown key. Whitespace around the array, CRLF included, is accepted.
TEST(PluginManifest, ObjectAndArrayForms) {
    struct Case {
        const char* name;
        const char* text;
        // Aggregate order: name, description, version, entrypoint, args, dir.
        PluginMeta want;
    } cases[] = {
        {"sample", "{\n  \"name\": \"WordCount\",\n  \"description\": \"Counts\",\n  \"version\": \"1.0.0\",\n"
                   "  \"entrypoint\": \"entrypoint.bat\",\n  \"args\": [\"{vault}\", \"{note}\"]\n}\n",
         {"WordCount", "Counts", "1.0.0", "entrypoint.bat", {"{vault}", "{note}"}, ""}},
        {"defaults", R"({"entrypoint":"e","name":""})", {"", "", "", "e", {}, ""}},
        {"unknown keys, dir among them", R"({"name":"n","dir":"/elsewhere","x":{"y":[1,null]},"entrypoint":"e"})",
         {"n", "", "", "e", {}, ""}},
        {"array of four", R"(["n","d","v","e"])", {"n", "d", "v", "e", {}, ""}},
        {"array of five", " \t\r\n[\"n\",\"d\",\"v\",\"e\",[\"a\"]]\r\n", {"n", "d", "v", "e", {"a"}, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<PluginMeta> got = parse_plugin_manifest(c.text);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.want);
    }
}

// Among the rejections are a six-element array, a leading UTF-8 BOM, a trailing comma and text
// after the object. Each is only checked to fail and to carry a position.
TEST(PluginManifest, Rejections) {
    struct Case {
        const char* text;
        const char* message;  // without the position, "" where only the failure matters
    } cases[] = {
        {R"({"description":"d"})", "missing field `name`"},
        {R"({"name":"n"})", "missing field `entrypoint`"},
        {R"({"name":"a","name":"b","entrypoint":"e"})", "duplicate field `name`"},
        {R"({"name":null,"entrypoint":"e"})", "invalid type: null, expected a string"},
        {R"({"name":"n","entrypoint":"e","args":["a",1]})", "invalid type: integer `1`, expected a string"},
        {"[]", "invalid length 0, expected struct PluginMeta with 5 elements"},
        {R"(["n","d","v"])", "invalid length 3, expected struct PluginMeta with 5 elements"},
        {R"(["n","d","v","e",[],"x"])", ""},
        {R"("WordCount")", "invalid type: string \"WordCount\", expected struct PluginMeta"},
        {"\xEF\xBB\xBF{\"name\":\"n\",\"entrypoint\":\"e\"}", ""},
        {R"({"name":"n","entrypoint":"e",})", ""},
        {R"({"name":"n","entrypoint":"e"} x)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<PluginMeta> got = parse_plugin_manifest(c.text);
        ASSERT_FALSE(got.ok());
        // An empty message means only the failure itself is checked.
        if (*c.message) {
            EXPECT_EQ(strip_position(got.error()), c.message);
        }
        // Every rejection, whatever its reason, must name a position.
        EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
    }
}

// All six keys are written in this fixed order, including empty strings, empty args and dir.
TEST(PluginManifest, JsonHasAllSixKeysInOrder) {
    PluginMeta p{"n", "", "1", "e", {}, "/d"};
    EXPECT_EQ(plugin_meta_to_json(p).dump(),
              R"({"name":"n","description":"","version":"1","entrypoint":"e","args":[],"dir":"/d"})");
}

// Neither a missing _plugins folder nor a file with that name logs anything, not even the count
// line.
TEST(DiscoverPlugins, NoPluginsFolderLogsNothing) {
    TempDir vault;
    LogCapture& log = LogCapture::begin();
    EXPECT_TRUE(discover_plugins(vault.path()).empty());
    write_file(vault.path() / "_plugins", "a file, not a folder");
    EXPECT_TRUE(discover_plugins(vault.path()).empty());
    EXPECT_TRUE(log.lines().empty());
}

// An empty _plugins folder logs only the count.
TEST(DiscoverPlugins, SkipsSilentlyWhatIsNotAPlugin) {
    TempDir vault;
    fs::create_directories(vault.path() / "_plugins");
    LogCapture& log = LogCapture::begin();
    EXPECT_TRUE(discover_plugins(vault.path()).empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info plugins: discovered 0 plugin(s)"}));

    // A subfolder without plugin.json and JSON files lying directly in _plugins are skipped
    // without a warning.
    fs::create_directories(vault.path() / "_plugins" / "NoManifest");
    write_file(vault.path() / "_plugins" / "NoManifest" / "run.sh", "");
    write_file(vault.path() / "_plugins" / "stray.json", manifest("Stray"));
    write_file(vault.path() / "_plugins" / "plugin.json", manifest("Loose"));
    // Starts the capture again so that log.lines() holds only the second run's line.
    LogCapture::begin();
    EXPECT_TRUE(discover_plugins(vault.path()).empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info plugins: discovered 0 plugin(s)"}));
}

// Each case uses its own vault and expects two lines: one warning, then the count. A warning
// ending in a blank is checked only as a prefix followed by more text. "Gone" shows the warning
// names the plugin, not the folder. "Latin1" holds the byte E9 alone, which is not valid UTF-8.
TEST(DiscoverPlugins, WarnsAndSkipsUnusablePlugins) {
    struct Case {
        const char* folder;
        std::string manifest;
        std::string warning;  // the whole message, or its start when it ends in a blank
    } cases[] = {
        {"Bom", "\xEF\xBB\xBF" + manifest("Bom"), "invalid plugin.json in {}: "},
        {"Comma", R"({"name":"Comma","entrypoint":"run.sh",})", "invalid plugin.json in {}: "},
        {"Twice", R"({"name":"A","name":"B","entrypoint":"run.sh"})",
         "invalid plugin.json in {}: duplicate field `name` at line "},
        {"Neither", R"({"version":"1"})", "invalid plugin.json in {}: missing field `name` at line "},
        {"Latin1", "{\"name\":\"caf\xE9\",\"entrypoint\":\"run.sh\"}", "invalid plugin.json in {}: "},
        {"Gone", manifest("Named Otherwise", "./bin/absent.exe"), "Named Otherwise: entrypoint './bin/absent.exe' not found, skipped"},
        // The part before the zero byte exists; the path as written does not.
        {"Zero", R"({"name":"Zero","entrypoint":"run.sh\u0000.exe"})",
         "Zero: entrypoint 'run.sh\0.exe' not found, skipped"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempDir vault;
        fs::path folder = vault.path() / "_plugins" / c.folder;
        write_file(folder / "plugin.json", c.manifest);
        write_file(folder / "run.sh", "");
        LogCapture& log = LogCapture::begin();
        EXPECT_TRUE(discover_plugins(vault.path()).empty());
        std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        std::string want = "warn plugins: " + replace_all(c.warning, "{}", folder.string());
        if (want.ends_with(" ")) {  // the reader's own reason follows
            EXPECT_TRUE(lines[0].starts_with(want) && lines[0].size() > want.size()) << lines[0];
        } else {
            EXPECT_EQ(lines[0], want);
        }
        EXPECT_EQ(lines[1], "info plugins: discovered 0 plugin(s)");
    }
}

TEST(DiscoverPlugins, ManifestThatIsNotAFile) {
    TempDir vault;
    fs::path folder = vault.path() / "_plugins" / "Odd";
    // A folder named plugin.json cannot be read as a file, and the reader's reason is "Is a
    // directory".
    fs::create_directories(folder / "plugin.json");
    LogCapture& log = LogCapture::begin();
    EXPECT_TRUE(discover_plugins(vault.path()).empty());
    EXPECT_EQ(log.lines().at(0), msg("warn plugins: invalid plugin.json in {}: Is a directory", folder.string()));

    // A FIFO nobody writes to must not hang discovery.
    fs::path fifo = vault.path() / "_plugins" / "Fifo";
    fs::create_directories(fifo);
    // Makes a FIFO through the shell; the test needs the command to succeed.
    ASSERT_EQ(std::system(("mkfifo '" + (fifo / "plugin.json").string() + "'").c_str()), 0);
    LogCapture::begin();
    EXPECT_TRUE(discover_plugins(vault.path()).empty());
    std::vector<std::string> lines = log.lines();
    // Both Odd and Fifo warn, plus the count. The order of the two warnings is not fixed, so each
    // is checked by prefix and the FIFO's path is looked for in either.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("warn plugins: invalid plugin.json in ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("warn plugins: invalid plugin.json in ")) << lines[1];
    EXPECT_TRUE(lines[0].find(fifo.string() + ": ") != std::string::npos ||
                lines[1].find(fifo.string() + ": ") != std::string::npos);
}

// Extra's own "dir" is replaced by its real folder path. Arr uses the four-element array form. The
// results sort Arr before Extra.
TEST(DiscoverPlugins, AcceptedFormsFillTheFolder) {
    TempDir vault;
    fs::path p = vault.path() / "_plugins";
    write_file(p / "Extra" / "plugin.json",
               R"({"name":"Extra","dir":"/not/here","entrypoint":"run.sh","future":{"a":1}})");
    write_file(p / "Extra" / "run.sh", "");
    write_file(p / "Arr" / "plugin.json", R"(["Arr","d","2","tools"])");
    fs::create_directories(p / "Arr" / "tools");  // a folder as entry point is accepted here
    LogCapture& log = LogCapture::begin();
    std::vector<PluginMeta> got = discover_plugins(vault.path());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (PluginMeta{"Arr", "d", "2", "tools", {}, (p / "Arr").string()}));
    EXPECT_EQ(got[1], (PluginMeta{"Extra", "", "", "run.sh", {}, (p / "Extra").string()}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info plugins: discovered 2 plugin(s)"}));
}

// Byte-wise order puts uppercase before lowercase, so "B" < "Same" < "a", and a prefix before its
// extensions, so "a" < "ab". The two plugins named "Same" keep the order of the folder listing.
TEST(DiscoverPlugins, SortedByteWiseEqualNamesInListingOrder) {
    TempDir vault;
    add_plugin(vault.path(), "one", "b");
    add_plugin(vault.path(), "two", "B");
    add_plugin(vault.path(), "three", "a");
    add_plugin(vault.path(), "four", "ab");
    add_plugin(vault.path(), "dup1", "Same");
    add_plugin(vault.path(), "dup2", "Same");
    std::vector<PluginMeta> got = discover_plugins(vault.path());
    EXPECT_EQ(names(got), (std::vector<std::string>{"B", "Same", "Same", "a", "ab", "b"}));

    std::vector<std::string> listing;  // the order the folder listing gives the two equal names
    // directory_iterator gives no set order, so the test reads the real listing to learn which
    // "Same" folder must come first.
    for (const auto& e : fs::directory_iterator(vault.path() / "_plugins")) {
        std::string f = e.path().filename().string();
        if (f.starts_with("dup")) listing.push_back((vault.path() / "_plugins" / f).string());
    }
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(got[1].dir, listing[0]);
    EXPECT_EQ(got[2].dir, listing[1]);
}
