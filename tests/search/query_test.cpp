/*
 * Checks parse_query on a table of query strings, each paired with the SearchQuery it must
 * produce; the whole SearchQuery is compared, so a case fails on any list's contents or order.
 */
#include <gtest/gtest.h>

#include <string>

#include "search/search.h"

using namespace tavelo;

namespace {

using List = std::vector<std::string>;

// Fills the lists in the order terms, phrases, excluded, tags, categories, titles, which must
// match the field order of SearchQuery; trailing lists left out stay empty, so a case names only
// the lists it fills.
SearchQuery make(List terms, List phrases = {}, List excluded = {}, List tags = {}, List categories = {},
                 List titles = {}) {
    return SearchQuery{std::move(terms), std::move(phrases), std::move(excluded),
                       std::move(tags),  std::move(categories), std::move(titles)};
}

}  // namespace

TEST(QueryParser, Table) {
    struct Case {
        const char* name;
        std::string query;
        SearchQuery expected;
    };
    // The cases fix the parser's rules: words and filter values are lower-cased in ASCII only,
    // phrases keep their inner blanks, a leading dash excludes the rest of the word as written
    // even when it looks like a filter, empty phrases, bare dashes and empty filter values vanish,
    // and duplicates stay.
    const Case cases[] = {
        {"terms lower-cased in order", "Hello WORLD", make({"hello", "world"})},
        {"Unicode blanks trim and separate", "\xE3\x80\x80 one\xC2\xA0two\xE2\x80\x83three \xC2\x85",
         make({"one", "two", "three"})},
        {"phrase keeps its inner blanks", "\" Brown  Fox \" jumps", make({"jumps"}, {" brown  fox "})},
        {"unclosed phrase runs to the trimmed end", "x \"lazy dog   ", make({"x"}, {"lazy dog"})},
        {"empty phrase and lone quote dropped", "\"\" a \"", make({"a"})},
        {"closing quote then letter starts a word", "\"a b\"c", make({"c"}, {"a b"})},
        {"quote inside a word is ordinary", "ab\"cd e", make({"ab\"cd", "e"})},
        {"prefixes in any case, values lower-cased", "TAG:Work Category:Projects/X TiTlE:Plan",
         make({}, {}, {}, {"work"}, {"projects/x"}, {"plan"})},
        {"empty filter values dropped", "tag: CATEGORY: title:", make({})},
        {"filter value may hold a colon", "title:a:b", make({}, {}, {}, {}, {}, {"a:b"})},
        {"exclusion", "-Draft", make({}, {}, {"draft"})},
        {"bare dash dropped", "- x", make({"x"})},
        {"dash before a prefix excludes the whole rest", "-tag:x -Title:", make({}, {}, {"tag:x", "title:"})},
        {"double dash", "--x", make({}, {}, {"-x"})},
        {"duplicates kept", "a a tag:t tag:t", make({"a", "a"}, {}, {}, {"t", "t"})},
        {"a phrase is never a filter or an exclusion", "\"Tag:x\" \"-y\"", make({}, {"tag:x", "-y"})},
        {"phrase and term order kept per list", "\"p1\" t1 \"p2\" t2", make({"t1", "t2"}, {"p1", "p2"})},
        {"only ASCII letters fold", "\xC3\x84RGER", make({"\xC3\x84rger"})},
        {"line feed inside a phrase stays", "\"a\nb\"", make({}, {"a\nb"})},
        {"whitespace only", " \t\n ", make({})},
        {"invalid UTF-8 read as replacement characters", "a\xFF b", make({"a\xEF\xBF\xBD", "b"})},
    };
    // The case name is streamed so a failure says which row broke.
    for (const Case& c : cases) EXPECT_EQ(parse_query(c.query), c.expected) << c.name;
}
