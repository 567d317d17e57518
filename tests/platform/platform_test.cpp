#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "test_support/temp_dir.h"

using namespace tavelo;
namespace fs = std::filesystem;

TEST(LocalTime, FormatsTheFourPatterns) {
    struct Case {
        const char* pattern;
        const char* shape;
    };
    const Case cases[] = {
        {"%Y-%m-%d", R"(\d{4}-\d{2}-\d{2})"},
        {"%H:%M:%S", R"(\d{2}:\d{2}:\d{2})"},
        {"%Y-%m-%d %H:%M:%S", R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"},
        {"%Y%m%d-%H%M%S%3f", R"(\d{8}-\d{9})"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(std::regex_match(platform::format_local_time(c.pattern), std::regex(c.shape))) << c.pattern;
    auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567890123));
    EXPECT_TRUE(platform::format_local_time("%Y%m%d-%H%M%S%3f", when).ends_with("123"));
}

TEST(KnownFolders, FollowTheXdgEnvironment) {
    test_support::TempDir tmp;
    test_support::ScopedEnv home("HOME", tmp.path().string());
    test_support::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(platform::home_dir(), tmp.path());
    EXPECT_EQ(platform::settings_base_dir(), tmp.path() / ".config");
    EXPECT_EQ(platform::documents_dir(), tmp.path() / "Documents");

    fs::create_directories(tmp.path() / "cfg");
    std::ofstream(tmp.path() / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    test_support::ScopedEnv config2("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
    EXPECT_EQ(platform::settings_base_dir(), tmp.path() / "cfg");
    EXPECT_EQ(platform::documents_dir(), tmp.path() / "Papers");

    test_support::ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(platform::settings_base_dir(), tmp.path() / ".config");
}

TEST(Paths, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(platform::path_to_text(fs::path("a\xFF" "b.md")), "a\xEF\xBF\xBD" "b.md");
}

TEST(Files, CopyReplacesTargetAndReportsMissingSource) {
    test_support::TempDir tmp;
    std::ofstream(tmp.path() / "a") << "hello";
    std::ofstream(tmp.path() / "b") << "older and longer";
    ASSERT_TRUE(platform::copy_file(tmp.path() / "a", tmp.path() / "b"));
    EXPECT_EQ(test_support::read_file(tmp.path() / "b"), "hello");
    auto missing = platform::copy_file(tmp.path() / "nope", tmp.path() / "c");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(tmp.path() / "c"));

    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::copy_file(tmp.path() / "fifo", tmp.path() / "d").error(), "not a regular file");
    EXPECT_EQ(platform::copy_file(tmp.path(), tmp.path() / "d").error(), "Is a directory");
    EXPECT_FALSE(fs::exists(tmp.path() / "d"));
}

TEST(Files, DurableReplacementKeepsAccessAndCleansUpAfterFailure) {
    test_support::TempDir tmp;
    const fs::path note = tmp.path() / "a.md", temp = tmp.path() / "a.md.tmp";
    auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };

    // A new file gets the default mode; a replaced one keeps its own bits, and its owner where allowed.
    ASSERT_TRUE(platform::replace_file_durably(note, temp, "one"));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(mode_of(note), 0666u & ~mask);
    for (mode_t mode : {0600u, 0640u, 0444u}) {
        ASSERT_EQ(::chmod(note.c_str(), mode), 0);
        ASSERT_TRUE(platform::replace_file_durably(note, temp, "two"));
        EXPECT_EQ(mode_of(note), mode);
        EXPECT_EQ(test_support::read_file(note), "two");
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(note.c_str(), 4321, 4322), 0);
        ASSERT_TRUE(platform::replace_file_durably(note, temp, "three"));
        struct stat st {};
        ASSERT_EQ(::stat(note.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }

    // A folder in the target's place fails the rename; no temporary file is left behind.
    fs::create_directories(tmp.path() / "dir" / "child");
    auto blocked = platform::replace_file_durably(tmp.path() / "dir", temp, "lost");
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "dir" / "child"));
}

TEST(Files, AppendingToAFifoWithoutReaderReturnsAtOnce) {
    test_support::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp.path() / "log").c_str(), 0600), 0);
    platform::append_line_to_file(tmp.path() / "log", "line\n");
    platform::append_line_to_file(tmp.path() / "new.log", "first\n");
    platform::append_line_to_file(tmp.path() / "new.log", "second\n");
    EXPECT_EQ(test_support::read_file(tmp.path() / "new.log"), "first\nsecond\n");
}

// One buffer carried from file to file, as a vault walk's threads do: each read gives exactly that file,
// whether it fits the room an earlier read left or outgrows it, and a failed read leaves nothing behind.
TEST(Files, ReadIntoAKeptBufferGivesEachFileWhole) {
    test_support::TempDir tmp;
    const std::string large(100'000, 'x');
    const std::pair<const char*, std::string> files[] = {
        {"small", "a note"}, {"empty", ""}, {"large", large + "end"}, {"after large", "short again"},
    };
    for (const auto& [name, text] : files) std::ofstream(tmp.path() / name, std::ios::binary) << text;
    std::string buffer;
    for (const auto& [name, text] : files) {
        ASSERT_TRUE(platform::read_file_into(tmp.path() / name, buffer)) << name;
        EXPECT_EQ(buffer, text) << name;
    }
    auto missing = platform::read_file_into(tmp.path() / "missing", buffer);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(platform::read_file_into(tmp.path(), buffer).error(), "Is a directory");
}

// The listing tells regular files from the rest (links followed), and a regular file is read whole into
// the room whatever its size beside the room's: the read that gives less than asked for is its last.
TEST(Files, OpenFolderTellsRegularFilesAndReadsThemWhole) {
    test_support::TempDir tmp;
    constexpr std::size_t room_size = 64;
    const std::pair<const char*, std::size_t> sizes[] = {
        {"empty", 0}, {"small", 5}, {"one short", room_size - 1}, {"exact", room_size}, {"one over", room_size + 1},
    };
    for (const auto& [name, size] : sizes) std::ofstream(tmp.path() / name, std::ios::binary) << std::string(size, 'n');
    fs::create_directory(tmp.path() / "folder");
    fs::create_symlink("small", tmp.path() / "link to file");
    fs::create_directory_symlink("folder", tmp.path() / "link to folder");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

    platform::OpenFolder folder(tmp.path());
    std::vector<platform::FolderEntry> entries;
    folder.list(entries);
    std::map<std::string, bool> regular;
    for (const platform::FolderEntry& entry : entries) regular[entry.name] = entry.is_regular;
    EXPECT_EQ(regular, (std::map<std::string, bool>{{"empty", true}, {"small", true}, {"one short", true},
                                                    {"exact", true}, {"one over", true}, {"folder", false},
                                                    {"link to file", true}, {"link to folder", false},
                                                    {"fifo", false}}));
    char room[room_size];
    for (const auto& [name, size] : sizes) {
        for (bool known_regular : {true, false}) {
            auto read = folder.read_file_fitting(name, room, known_regular);
            ASSERT_TRUE(read) << name;
            EXPECT_EQ(*read, std::min(size, room_size + 1)) << name << " " << known_regular;
        }
    }
}

TEST(Files, TextReadsReportBytesThatAreNotUtf8InTheCallersWords) {
    test_support::TempDir tmp;
    std::ofstream(tmp.path() / "good", std::ios::binary) << "caf\xC3\xA9";
    std::ofstream(tmp.path() / "bad", std::ios::binary) << "caf\xE9";
    EXPECT_EQ(*platform::read_text_file(tmp.path() / "good"), "caf\xC3\xA9");
    EXPECT_EQ(platform::read_text_file(tmp.path() / "bad").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(platform::read_text_file(tmp.path() / "bad", "not text").error(), "not text");
    // A FIFO with no writer reads as empty instead of waiting.
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(*platform::read_text_file(tmp.path() / "fifo"), "");
}
