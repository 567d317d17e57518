/*
 * Tests the platform layer against a real temporary folder: local time formatting, the XDG home,
 * settings and documents folders, path-to-text conversion, temporary file names, and the file
 * operations that create, copy, move, replace, append and read. Each file test builds its own tree
 * with links, FIFOs and folders next to plain files, calls one platform function, and then checks
 * both the answer and what is left on disk. Several tests also check that no ".tmp" entry
 * survives, using the helper below. ScopedEnv overrides environment variables for the test's
 * scope, and later overrides shadow earlier ones while both live.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/platform.h"
#include "test_support/temp_dir.h"

using namespace tavelo;
namespace fs = std::filesystem;

// The current time varies, so the four patterns are checked by the shape of their digits; only the
// last pattern is also checked against a fixed instant.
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
    // 1234567890123 ms past the epoch leaves 123 as its millisecond part, and no time zone offset
    // changes that, so the name ends in "123" in any zone.
    auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567890123));
    EXPECT_TRUE(platform::format_local_time("%Y%m%d-%H%M%S%3f", when).ends_with("123"));
}

// With HOME pointed at the temporary folder and XDG_CONFIG_HOME unset, settings fall back to
// HOME/.config and documents to HOME/Documents.
TEST(KnownFolders, FollowTheXdgEnvironment) {
    test_support::TempDir tmp;
    test_support::ScopedEnv home("HOME", tmp.path().string());
    test_support::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(platform::home_dir(), tmp.path());
    EXPECT_EQ(platform::settings_base_dir(), tmp.path() / ".config");
    EXPECT_EQ(platform::documents_dir(), tmp.path() / "Documents");

    fs::create_directories(tmp.path() / "cfg");
    // The comment line must be skipped and "$HOME" expanded, so the documents folder becomes
    // HOME/Papers.
    std::ofstream(tmp.path() / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    test_support::ScopedEnv config2("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
    EXPECT_EQ(platform::settings_base_dir(), tmp.path() / "cfg");
    EXPECT_EQ(platform::documents_dir(), tmp.path() / "Papers");

    // A relative XDG_CONFIG_HOME is ignored, and the answer falls back to HOME/.config even though
    // "cfg" exists.
    test_support::ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(platform::settings_base_dir(), tmp.path() / ".config");
}

TEST(Paths, InvalidBytesBecomeReplacementCharacters) {
    // 0xFF can never occur in UTF-8; it comes out as EF BF BD, the UTF-8 form of U+FFFD, and the
    // bytes around it are kept.
    EXPECT_EQ(platform::path_to_text(fs::path("a\xFF" "b.md")), "a\xEF\xBF\xBD" "b.md");
}

namespace {

// The entries of a folder whose names end in ".tmp", sorted.
std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native().ends_with(".tmp")) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Files, TemporaryNamesBeginWithTheFileNameAndFitAFolderEntry) {
    // The name is the file's own name, a dot, ten letters or digits, then ".tmp"; a second call
    // must give a different name.
    const std::regex shape(R"(a\.md\.[A-Za-z0-9]{10}\.tmp)");
    const std::string first = platform::temporary_file_name("a.md");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_NE(platform::temporary_file_name("a.md"), first);

    // "é" is two bytes: a cut never splits it, however long the name.
    for (std::size_t length : {240u, 241u, 242u, 255u}) {
        // An odd length starts with one 'x' so the rest can be whole two-byte "é"; for example,
        // 241 is 'x' followed by 120 "é".
        std::string name(length % 2 ? 1 : 0, 'x');
        while (name.size() < length) name += "\xC3\xA9";
        const std::string temp = platform::temporary_file_name(name);
        EXPECT_LE(temp.size(), 255u) << length;
        EXPECT_TRUE(temp.ends_with(".tmp"));
        // The suffix is 15 bytes (".", ten characters, ".tmp"), so at most 240 bytes of name fit
        // in 255. For 241 a 240-byte cut would split the last "é", so 239 are kept; 238 is the
        // floor allowed.
        const std::string kept = temp.substr(0, temp.size() - 15);
        EXPECT_TRUE(name.starts_with(kept)) << length;
        EXPECT_TRUE(is_valid_utf8(kept)) << length;
        EXPECT_GE(kept.size(), 238u) << length;
    }
}

TEST(Files, CopyToANewFileTakesTheFirstFreeNameAndReplacesNothing) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "vault";
    fs::create_directories(dir);
    std::ofstream(tmp.path() / "a") << "hello";
    std::ofstream(dir / "n.md") << "taken";
    fs::create_symlink(tmp.path() / "nowhere", dir / "n-1.md");
    // Candidate 0 is n.md and candidate k is n-k.md; n.md is a file and n-1.md is a link to
    // nothing, so both count as taken.
    auto candidate = [&](unsigned n) { return n == 0 ? dir / "n.md" : dir / ("n-" + std::to_string(n) + ".md"); };

    auto copied = platform::copy_to_new_file(tmp.path() / "a", candidate);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, dir / "n-2.md");
    EXPECT_EQ(test_support::read_file(dir / "n-2.md"), "hello");
    EXPECT_EQ(test_support::read_file(dir / "n.md"), "taken");
    EXPECT_EQ(fs::read_symlink(dir / "n-1.md"), tmp.path() / "nowhere");
    // The dangling link was not followed: its target still does not exist, and the copy went to
    // n-2.md instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "nowhere")));

    auto missing = platform::copy_to_new_file(tmp.path() / "nope", candidate);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    // A FIFO is refused by its type, so the copy does not wait for a writer.
    EXPECT_EQ(platform::copy_to_new_file(tmp.path() / "fifo", candidate).error(), "not a regular file");
    EXPECT_EQ(platform::copy_to_new_file(tmp.path(), candidate).error(), "Is a directory");
    EXPECT_FALSE(fs::exists(dir / "n-3.md"));
    // None of the failed copies took a name or left a temporary file.
    EXPECT_TRUE(temporary_files(dir).empty());
}

TEST(Files, NewFileAppearsOnlyWhereNothingStands) {
    test_support::TempDir tmp;
    const fs::path file = tmp.path() / "c.md";
    auto made = platform::write_new_file(file, "first");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, platform::Placed::done);
    auto again = platform::write_new_file(file, "second");
    ASSERT_TRUE(again) << again.error();
    // Something already at the target is reported as target_exists, not as an error, and the first
    // content stays.
    EXPECT_EQ(*again, platform::Placed::target_exists);
    EXPECT_EQ(test_support::read_file(file), "first");

    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "link.md");
    auto onto_link = platform::write_new_file(tmp.path() / "link.md", "x");
    ASSERT_TRUE(onto_link) << onto_link.error();
    // A dangling link counts as standing, and nothing is created at the place it points to.
    EXPECT_EQ(*onto_link, platform::Placed::target_exists);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "nowhere")));
    EXPECT_EQ(platform::write_new_file(tmp.path() / "missing" / "c.md", "x").error(), "No such file or directory");
    EXPECT_TRUE(temporary_files(tmp.path()).empty());
}

// Every way gives the same answers: a free name is taken, and any entry at the target (a file, a link that
// leads nowhere) stays as it was, as does the file that was to move.
TEST(Files, MovesWithoutReplacingEveryWay) {
    using Way = std::optional<platform::NoReplaceWay>;
    // A missing way lets move_without_replacing pick one; each other row forces one way, so all of
    // them are held to the same answers.
    const std::pair<const char*, Way> ways[] = {
        {"chosen by the file system", std::nullopt},
        {"rename flag", platform::NoReplaceWay::rename_flag},
        {"hard link", platform::NoReplaceWay::hard_link},
        {"reserved name", platform::NoReplaceWay::reserved_name},
    };
    for (const auto& [label, way] : ways) {
        SCOPED_TRACE(label);
        test_support::TempDir tmp;
        const fs::path a = tmp.path() / "a.md", b = tmp.path() / "b.md", c = tmp.path() / "c.md";
        auto move = [&](const fs::path& from, const fs::path& to) {
            return way ? platform::move_without_replacing_by(*way, from, to)
                       : platform::move_without_replacing(from, to);
        };
        std::ofstream(a) << "text of a";
        std::ofstream(b) << "text of b";
        fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "link.md");

        auto onto_file = move(a, b);
        ASSERT_TRUE(onto_file) << onto_file.error();
        EXPECT_EQ(*onto_file, platform::Placed::target_exists);
        auto onto_link = move(a, tmp.path() / "link.md");
        ASSERT_TRUE(onto_link) << onto_link.error();
        EXPECT_EQ(*onto_link, platform::Placed::target_exists);
        EXPECT_EQ(test_support::read_file(a), "text of a");
        EXPECT_EQ(test_support::read_file(b), "text of b");
        EXPECT_EQ(fs::read_symlink(tmp.path() / "link.md"), tmp.path() / "nowhere");

        // The first two moves refused to replace anything and left a in place, so it can still
        // move to the free name c.md.
        auto free = move(a, c);
        ASSERT_TRUE(free) << free.error();
        EXPECT_EQ(*free, platform::Placed::done);
        EXPECT_FALSE(fs::exists(a));
        EXPECT_EQ(test_support::read_file(c), "text of a");

        auto gone = move(a, tmp.path() / "d.md");
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), "No such file or directory");
        EXPECT_FALSE(fs::exists(tmp.path() / "d.md"));
        // Three entries remain (b.md, c.md and link.md), so no way leaves a reserved name or
        // temporary file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
    }
}

TEST(Files, DurableReplacementKeepsAccessAndCleansUpAfterFailure) {
    test_support::TempDir tmp;
    const fs::path note = tmp.path() / "a.md";
    auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };

    // A new file gets the default mode; a replaced one keeps its own bits, and its owner where allowed.
    ASSERT_TRUE(platform::replace_file_durably(note, "one"));
    // umask can only be read by setting it, so it is set and then restored; 0666 with umask 022,
    // for example, gives 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(mode_of(note), 0666u & ~mask);
    // 0444 is included: a read-only target is still replaced, and it keeps its bits.
    for (mode_t mode : {0600u, 0640u, 0444u}) {
        ASSERT_EQ(::chmod(note.c_str(), mode), 0);
        ASSERT_TRUE(platform::replace_file_durably(note, "two"));
        EXPECT_EQ(mode_of(note), mode);
        EXPECT_EQ(test_support::read_file(note), "two");
    }
    // Giving a file to other ids needs root, so the owner and group check runs only as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(note.c_str(), 4321, 4322), 0);
        ASSERT_TRUE(platform::replace_file_durably(note, "three"));
        struct stat st {};
        ASSERT_EQ(::stat(note.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }

    // A folder in the target's place fails the rename; no temporary file is left behind.
    fs::create_directories(tmp.path() / "dir" / "child");
    auto blocked = platform::replace_file_durably(tmp.path() / "dir", "lost");
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());
    EXPECT_TRUE(temporary_files(tmp.path()).empty());
    // The failed replacement leaves the folder and its child as they were.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "dir" / "child"));
}

TEST(Files, AppendingToAFifoWithoutReaderReturnsAtOnce) {
    test_support::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp.path() / "log").c_str(), 0600), 0);
    // The call must return even though no reader opened the FIFO; the test would hang otherwise.
    platform::append_line_to_file(tmp.path() / "log", "line\n");
    platform::append_line_to_file(tmp.path() / "new.log", "first\n");
    platform::append_line_to_file(tmp.path() / "new.log", "second\n");
    // The first append creates the file and the second adds to its end.
    EXPECT_EQ(test_support::read_file(tmp.path() / "new.log"), "first\nsecond\n");
}

// One buffer carried from file to file, as a vault walk's threads do: each read gives exactly that file,
// whether it fits the room an earlier read left or outgrows it, and a failed read leaves nothing behind.
TEST(Files, ReadIntoAKeptBufferGivesEachFileWhole) {
    test_support::TempDir tmp;
    const std::string large(100'000, 'x');
    // The last file is shorter than the large one before it, so any leftover tail of the kept
    // buffer would show up as extra text.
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
    // A failed read empties the buffer instead of leaving the previous file's text in it.
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(platform::read_file_into(tmp.path(), buffer).error(), "Is a directory");
}

// The listing tells regular files from the rest (links followed) and links from the rest, and a regular file
// is read whole into the room whatever its size beside the room's: the read that gives less than asked for
// is its last. Anything else is refused before it is opened.
TEST(Files, OpenFolderTellsRegularFilesAndReadsThemWhole) {
    test_support::TempDir tmp;
    // The sizes sit on each side of the 64-byte room: 0, 5, 63, 64, 65, and a link that leads to
    // the 5-byte file.
    constexpr std::size_t room_size = 64;
    const std::pair<const char*, std::size_t> sizes[] = {
        {"empty", 0}, {"small", 5}, {"one short", room_size - 1}, {"exact", room_size}, {"one over", room_size + 1},
        {"link to file", 5},
    };
    for (const auto& [name, size] : sizes)
        if (name != std::string_view("link to file"))
            std::ofstream(tmp.path() / name, std::ios::binary) << std::string(size, 'n');
    fs::create_directory(tmp.path() / "folder");
    // Link targets are relative and resolve inside the folder; the file link is followed to
    // "small", and the folder link to "folder".
    fs::create_symlink("small", tmp.path() / "link to file");
    fs::create_directory_symlink("folder", tmp.path() / "link to folder");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

    platform::OpenFolder folder(tmp.path());
    std::vector<platform::FolderEntry> entries;
    folder.list(entries);
    std::map<std::string, platform::FolderEntry> by_name;
    std::map<std::string, std::pair<bool, bool>> kinds;  // regular file, link
    for (const platform::FolderEntry& entry : entries) {
        by_name[entry.name] = entry;
        kinds[entry.name] = {entry.is_regular_file, entry.is_link};
    }
    EXPECT_EQ(kinds, (std::map<std::string, std::pair<bool, bool>>{
                         {"empty", {true, false}}, {"small", {true, false}}, {"one short", {true, false}},
                         {"exact", {true, false}}, {"one over", {true, false}}, {"folder", {false, false}},
                         {"link to file", {true, true}}, {"link to folder", {false, true}}, {"fifo", {false, false}}}));
    char room[room_size];
    for (const auto& [name, size] : sizes) {
        auto read = folder.read_file_fitting(by_name.at(name), room);
        ASSERT_TRUE(read) << name;
        // The expected count is min(size, 65); for these sizes that is the size itself, so "one
        // over" reports 65 bytes, one past the room.
        EXPECT_EQ(*read, std::min(size, room_size + 1)) << name;
    }
    // A link to a folder is refused like the folder itself, because links are followed before the
    // type is checked.
    for (const char* name : {"fifo", "folder", "link to folder"})
        EXPECT_EQ(folder.read_file_fitting(by_name.at(name), room).error(), "not a regular file") << name;
}

TEST(Files, TextReadsReportBytesThatAreNotUtf8InTheCallersWords) {
    test_support::TempDir tmp;
    std::ofstream(tmp.path() / "good", std::ios::binary) << "caf\xC3\xA9";
    // A lone 0xE9 lead byte with no continuation byte is not UTF-8, so the read fails with the
    // default message or with the caller's words.
    std::ofstream(tmp.path() / "bad", std::ios::binary) << "caf\xE9";
    EXPECT_EQ(*platform::read_text_file(tmp.path() / "good"), "caf\xC3\xA9");
    EXPECT_EQ(platform::read_text_file(tmp.path() / "bad").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(platform::read_text_file(tmp.path() / "bad", "not text").error(), "not text");
    // A file found in the vault is read only when it is a regular file: a FIFO is refused instead of waited
    // for, a device instead of read without end; the pipe of `<(...)` that a user names is read.
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::read_text_file(tmp.path() / "fifo").error(), "not a regular file");
    // /dev/zero is a character device and would never end, so it is refused, and so is a link to
    // it.
    EXPECT_EQ(platform::read_text_file("/dev/zero").error(), "not a regular file");
    std::filesystem::create_symlink("/dev/zero", tmp.path() / "zero");
    EXPECT_EQ(platform::read_text_file(tmp.path() / "zero").error(), "not a regular file");
    // With ReadWait::for_writer a non-regular file is read: /dev/null gives empty text, and the
    // caller's error text goes unused.
    EXPECT_EQ(*platform::read_text_file("/dev/null", "not text", platform::ReadWait::for_writer), "");
}
