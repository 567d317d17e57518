// The notices must name the licence of every grammar the program embeds: regenerating them from the library table
// gives the committed file.

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support/temp_dir.h"

using tavelo::test_support::read_file;
using tavelo::test_support::TempDir;

TEST(ThirdPartyNotices, MatchTheEmbeddedGrammars) {
    const char* dir = std::getenv("TAVELO_SOURCE_DIR");
    ASSERT_NE(dir, nullptr);
    const std::string src = dir;
    TempDir tmp;
    auto out = tmp.path() / "notices.md";
    std::string cmd = "python3 " + src + "/scripts/embed-grammars --library " + src +
                      "/src/highlight/data/library.tsv --grammars " + src + "/node_modules/tm-grammars --own " + src +
                      "/src/highlight/data --notices " + out.string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(read_file(out), read_file(src + "/THIRD_PARTY_NOTICES.md"))
        << "run: scripts/embed-grammars --library src/highlight/data/library.tsv --grammars node_modules/tm-grammars "
           "--own src/highlight/data --notices THIRD_PARTY_NOTICES.md";
}
