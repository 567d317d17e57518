#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "search/search.h"

using namespace tavelo;

namespace {

const std::string ellipsis = "\xE2\x80\xA6";

std::string snippet(const std::string& body, const std::string& needle) {
    const std::string lower = ascii_lower(body);
    const std::size_t pos = find_bytes(lower, needle);
    EXPECT_NE(pos, std::string::npos) << needle;
    return make_snippet(body, lower, needle, pos);
}

}  // namespace

TEST(Snippet, WindowsAroundTheFirstMatch) {
    const std::string dots(1000, '.');
    // Match at byte 100 of a 1,000-byte body: bytes 30 to 170 + n, cut at both ends.
    std::string body = dots;
    body.replace(100, 5, "Match");
    EXPECT_EQ(snippet(body, "match"), ellipsis + std::string(70, '.') + "<mark>Match</mark>" + std::string(70, '.') +
                                          ellipsis);

    body = dots;
    body.replace(70, 5, "match");
    EXPECT_EQ(snippet(body, "match"), std::string(70, '.') + "<mark>match</mark>" + std::string(70, '.') + ellipsis)
        << "a match at byte 70 starts the window at 0";

    body = dots;
    body.replace(71, 5, "match");
    EXPECT_EQ(snippet(body, "match"), ellipsis + std::string(70, '.') + "<mark>match</mark>" +
                                          std::string(70, '.') + ellipsis);

    body = std::string(200, '.') + "match" + std::string(70, '.');
    EXPECT_EQ(snippet(body, "match"), ellipsis + std::string(70, '.') + "<mark>match</mark>" + std::string(70, '.'))
        << "a window reaching the end has no trailing mark";

    EXPECT_EQ(snippet("short match", "match"), "short <mark>match</mark>");
}

TEST(Snippet, EdgesInsideMultiByteCharactersWiden) {
    const std::string e_acute = "\xC3\xA9";   // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    // The start 70 bytes before the match falls on the second byte of "é": the window takes the whole "é".
    const std::string head = "ab" + e_acute + std::string(69, 'x');  // "é" at 2..3, match at 73
    // The end 70 bytes after the match falls on the second byte of "€": the window takes the whole "€".
    const std::string tail = std::string(70 - 1, 'y') + euro + "zz";
    const std::string body = head + "key" + tail;
    EXPECT_EQ(snippet(body, "key"), ellipsis + e_acute + std::string(69, 'x') + "<mark>key</mark>" +
                                        std::string(69, 'y') + euro + ellipsis);

    // Widening back to byte 0 or forward to the body's end leaves nothing cut off there, so no "…".
    const std::string whole = e_acute + std::string(69, 'x') + "key" + std::string(69, 'y') + e_acute;
    EXPECT_EQ(snippet(whole, "key"), e_acute + std::string(69, 'x') + "<mark>key</mark>" + std::string(69, 'y') +
                                         e_acute);
}

TEST(Snippet, EscapesMarksInTheNotesCaseAndBlanksLineFeeds) {
    EXPECT_EQ(snippet("a<b & c>d \"q\" 'r' APPLE pie\nnext\r\nline", "apple"),
              "a&lt;b &amp; c&gt;d \"q\" 'r' <mark>APPLE</mark> pie next\r line");
    EXPECT_EQ(snippet("x &amp; y", "&amp;"), "x <mark>&amp;amp;</mark> y") << "escaping is not undone";
    EXPECT_EQ(snippet("one\ntwo", "e\nt"), "on<mark>e t</mark>wo") << "a line feed inside a mark";
    EXPECT_EQ(snippet("Ab ab AB aB", "ab"), "<mark>Ab</mark> <mark>ab</mark> <mark>AB</mark> <mark>aB</mark>");
    EXPECT_EQ(snippet("aaaa", "aa"), "<mark>aa</mark><mark>aa</mark>") << "marks never overlap";
}

TEST(Snippet, MatchCrossingTheWindowEndStaysUnmarked) {
    // The window ends 72 bytes in; the second "ab" starts at 71 and reaches past it.
    const std::string body = "ab" + std::string(69, '.') + "ab" + std::string(20, '.');
    EXPECT_EQ(snippet(body, "ab"), "<mark>ab</mark>" + std::string(69, '.') + "a" + ellipsis);
}

TEST(Snippet, NoSnippetWithoutAMatchAtThePosition) {
    EXPECT_EQ(make_snippet("abc", "abc", "b", 0), "");
    EXPECT_EQ(make_snippet("abc", "abc", "c", 3), "");
    EXPECT_EQ(make_snippet("abc", "abc", "", 0), "");
    EXPECT_EQ(make_snippet("abc", "ab", "b", 1), "") << "a lower-cased copy of another length";
}
