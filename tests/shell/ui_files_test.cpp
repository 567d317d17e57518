/*
 * Checks the table of UI files built into the program. find_ui_file looks up a request path and
 * returns null for anything but an exact entry. unpack_ui_file turns a found entry into text,
 * which must equal the file of the same name under ui/ in the source tree. Each entry's content
 * type is also compared, and the large editor script is scanned for package imports left in.
 */
#include "shell/ui_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tavelo::shell {
namespace {

// Reads ui/<name> from the source tree as raw bytes; TAVELO_SOURCE_DIR must be set when the tests
// run. A file that cannot be opened reads as an empty string, so the comparison below fails
// instead of passing.
std::string source_file(const std::string& name) {
    std::ifstream in(std::string(std::getenv("TAVELO_SOURCE_DIR")) + "/ui/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UiFiles, EachPageFileUnpacksToItsSourceWithItsType) {
    const struct {
        const char* path;
        const char* type;
    } files[] = {{"/index.html", "text/html; charset=utf-8"},
                 {"/app.css", "text/css; charset=utf-8"},
                 {"/app.js", "text/javascript; charset=utf-8"},
                 {"/logo.png", "image/jpeg"}};
    for (const auto& f : files) {
        const EmbeddedFile* file = find_ui_file(f.path);
        ASSERT_NE(file, nullptr) << f.path;
        EXPECT_STREQ(file->content_type, f.type);
        Result<std::string> text = unpack_ui_file(*file);
        ASSERT_TRUE(text.ok()) << f.path;
        // substr(1) drops the leading slash, so "/app.css" is compared with ui/app.css.
        EXPECT_EQ(*text, source_file(std::string(f.path).substr(1))) << f.path;
    }
}

TEST(UiFiles, TheLargeNoteEditorIsOneScriptWithItsLibraryInside) {
    const EmbeddedFile* file = find_ui_file("/large-editor.js");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->content_type, "text/javascript; charset=utf-8");
    Result<std::string> text = unpack_ui_file(*file);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("createLargeEditor"), std::string::npos);
    // The page has no way to resolve a package name: an import left in would stop the whole page script.
    for (const char* import : {"from\"@", "from \"@", "import\"@", "import(\"@"}) {
        EXPECT_EQ(text->find(import), std::string::npos) << import;
    }
}

TEST(UiFiles, OnlyTheExactPathsAreFound) {
    // These are near misses: no name, no leading slash, percent-encoding, other letter case, an
    // extra folder, a trailing slash and dot segments. None is normalized to a listed path.
    for (const char* path : {"/", "", "index.html", "/%69ndex.html", "/INDEX.HTML", "/ui/index.html", "/index.html/",
                             "/../index.html", "/./app.js"}) {
        EXPECT_EQ(find_ui_file(path), nullptr) << path;
    }
}

}  // namespace
}  // namespace tavelo::shell
