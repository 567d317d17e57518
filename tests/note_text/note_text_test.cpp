/*
 * Tests how notes are read and written. parse_note splits an optional fenced YAML block from the
 * body; it reads title, tags, created and updated into named fields and every other key into
 * extra. compose_note writes a Frontmatter and body back as text, serialize_frontmatter_entry adds
 * it to a JSON reply, and today gives the local date. The helpers wrap a bare YAML block in fences
 * and check the split, so each case states only the block. Most tests pair reading with writing,
 * expecting a composed note to parse back to the same Frontmatter and body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <regex>

#include "markdown/note_text.h"
#include "markdown/yaml_reader.h"
#include "markdown/yaml_writer.h"
#include "test_support/temp_dir.h"

using namespace tavelo;

namespace {

// Shorthands for building the YamlValue trees that expectations are compared with.
YamlValue str(std::string s) { return YamlValue{std::move(s)}; }
YamlValue seq(std::initializer_list<YamlValue> items) { return YamlValue{YamlValue::Sequence(items)}; }
YamlValue map(std::initializer_list<std::pair<YamlValue, YamlValue>> entries) {
    return YamlValue{YamlValue::Mapping(entries)};
}

// The YAML must end in its own line feed so the closing fence starts a line. The block must still
// be found and the body kept even when its YAML is unreadable.
Frontmatter read_block(const std::string& yaml, bool* unreadable = nullptr) {
    ParsedNote note = parse_note("---\n" + yaml + "---\nbody");
    EXPECT_TRUE(note.has_frontmatter) << yaml;
    EXPECT_EQ(note.body, "body") << yaml;
    if (unreadable) *unreadable = note.frontmatter_unreadable;
    return note.frontmatter;
}

// An unreadable block must also come back as an empty Frontmatter, keeping no member from the part
// that did read.
bool unreadable(const std::string& yaml) {
    bool result = false;
    Frontmatter fm = read_block(yaml, &result);
    if (result) {
        EXPECT_EQ(fm, Frontmatter{}) << yaml;
    }
    return result;
}

Frontmatter readable(const std::string& yaml) {
    bool bad = false;
    Frontmatter fm = read_block(yaml, &bad);
    EXPECT_FALSE(bad) << yaml;
    return fm;
}

std::string yaml_of(const Frontmatter& fm) {
    std::string note = compose_note(fm, "");
    // compose_note with an empty body gives "---\n", the YAML, then "---\n\n"; cutting 4 bytes in
    // front and 5 behind turns "---\ntitle: A\n---\n\n" into "title: A\n".
    return note.substr(4, note.size() - 4 - 5);  // between "---\n" and "---\n\n"
}

}  // namespace

// The opening fence must be exactly three dashes and a line end at the very start. The closing one
// may carry trailing blanks, and only the first counts. Empty lines right after it are dropped,
// but blanks that open the first text line stay. When no block is found, the body is the whole
// text unchanged.
TEST(NoteText, SplitsFencesAndBody) {
    struct Case {
        const char* name;
        std::string text;
        bool has_frontmatter;
        std::string body;
        std::optional<std::string> title;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"plain block", "---\ntitle: A\n---\nBody", true, "Body", "A"},
        {"fences directly after each other", "---\n---\nHello", true, "Hello", std::nullopt},
        {"carriage returns throughout", "---\r\ntitle: A\r\n---\r\nLine\r\nTwo", true, "Line\r\nTwo", "A"},
        {"closing fence without line end", "---\ntitle: A\n---", true, "", "A"},
        {"three empty lines before the body", "---\ntitle: A\n---\n\n\n\nText", true, "Text", "A"},
        {"leading blanks of the body stay", "---\ntitle: A\n---\n\r\n  Text", true, "  Text", "A"},
        {"closing fence with trailing blanks", "---\ntitle: A\n--- \t\nB", true, "B", "A"},
        {"closing fence with trailing NBSP", "---\ntitle: A\n---\xC2\xA0\nB", true, "B", "A"},
        {"only the first closing fence counts", "---\ntitle: A\n---\n---\nB", true, "---\nB", "A"},
        {"indented fence is YAML text", "---\ntitle: A\n ---\n", false, "---\ntitle: A\n ---\n", std::nullopt},
        {"fence with a comment is YAML text", "---\ntitle: A\n--- # x\n", false, "---\ntitle: A\n--- # x\n",
         std::nullopt},
        {"opening fence and a space", "--- \ntitle: A\n---\nB", false, "--- \ntitle: A\n---\nB", std::nullopt},
        {"four dashes", "----\ntitle: A\n---\nB", false, "----\ntitle: A\n---\nB", std::nullopt},
        {"leading empty line", "\n---\ntitle: A\n---\nB", false, "\n---\ntitle: A\n---\nB", std::nullopt},
        {"leading byte-order mark", bom + "---\ntitle: A\n---\nB", false, bom + "---\ntitle: A\n---\nB",
         std::nullopt},
        {"only the opening fence", "---\n", false, "---\n", std::nullopt},
        {"opening fence with carriage return only", "---\r\n", false, "---\r\n", std::nullopt},
        {"no closing fence", "---\ntitle: A\nBody", false, "---\ntitle: A\nBody", std::nullopt},
        {"three dashes alone", "---", false, "---", std::nullopt},
        {"empty text", "", false, "", std::nullopt},
        {"blank line is not a fence", "---\n   \n", false, "---\n   \n", std::nullopt},
    };
    for (const auto& c : cases) {
        ParsedNote note = parse_note(c.text);
        EXPECT_EQ(note.has_frontmatter, c.has_frontmatter) << c.name;
        // None of these blocks is unreadable; the cases test only where the split falls.
        EXPECT_FALSE(note.frontmatter_unreadable) << c.name;
        EXPECT_EQ(note.body, c.body) << c.name;
        EXPECT_EQ(note.frontmatter.title, c.title) << c.name;
    }
}

TEST(NoteText, CarriageReturnsReadLikeLineFeeds) {
    const std::string lf = "---\ntitle: A\ntags:\n- x\n- y\nnote: |\n  one\n  two\n---\nBody\n";
    std::string crlf;
    // Puts a carriage return before every line feed.
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ParsedNote a = parse_note(lf), b = parse_note(crlf);
    EXPECT_FALSE(b.frontmatter_unreadable);
    // Equal frontmatter means no carriage return reaches a value, the literal block included,
    // while the body keeps its CRLF.
    EXPECT_EQ(a.frontmatter, b.frontmatter);
    EXPECT_EQ(b.body, "Body\r\n");
}

TEST(NoteText, ReadsNamedKeys) {
    // Named keys match case-sensitively, so Title lands in extra. Their scalars keep the written
    // text: 42 and true become strings, and in tags ~ and '' stay "~" and "".
    Frontmatter fm = readable(
        "title: 42\ntags:\n- work\n- ~\n- 2024\n- ''\ncreated: 2024-05-02\nupdated: true\nTitle: other\n");
    EXPECT_EQ(fm.title, "42");
    EXPECT_EQ(fm.tags, (std::vector<std::string>{"work", "~", "2024", ""}));
    EXPECT_EQ(fm.created, "2024-05-02");
    EXPECT_EQ(fm.updated, "true");
    ASSERT_EQ(fm.extra.count("Title"), 1u);
    EXPECT_EQ(fm.extra.at("Title"), str("other"));

    struct Case {
        const char* yaml;
        std::optional<std::string> title;
    };
    // Only an empty value or a plain null form leaves the title absent. Quoting, !!str, or a local
    // or non-specific tag keeps the text, so "!x ~" gives "~". A folded block joins its lines into
    // "a b\n".
    const Case titles[] = {
        {"title:\n", std::nullopt},        {"title: ~\n", std::nullopt},     {"title: null\n", std::nullopt},
        {"title: NULL\n", std::nullopt},   {"title: ''\n", ""},              {"title: '~'\n", "~"},
        {"title: !!str null\n", "null"},   {"title: 0x10\n", "0x10"},        {"title: \"a\\tb\"\n", "a\tb"},
        {"title: &t A\nx: *t\n", "A"},     {"'title': A\n", "A"},            {"title: >\n  a\n  b\n", "a b\n"},
        {"title: !x Hello\n", "Hello"},    {"title: !x ~\n", "~"},           {"title: ! 42\n", "42"},
    };
    for (const auto& c : titles) EXPECT_EQ(readable(c.yaml).title, c.title) << c.yaml;

    // An empty value and an empty flow list both mean no tags.
    EXPECT_TRUE(readable("tags:\n").tags.empty());
    EXPECT_TRUE(readable("tags: []\n").tags.empty());
    EXPECT_EQ(readable("tags: [a, b]\n").tags, (std::vector<std::string>{"a", "b"}));

    // A local tag on a named key's value leaves the rest of the block readable.
    Frontmatter tagged = readable("title: A\ntags: [!x a, b]\ncreated: !x 2024\nupdated: !x d\nk: v\n");
    EXPECT_EQ(tagged.title, "A");
    EXPECT_EQ(tagged.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tagged.created, "2024");
    EXPECT_EQ(tagged.updated, "d");
    EXPECT_EQ(tagged.extra.at("k"), str("v"));
}

// A block with no keys reads as the default Frontmatter. That holds for one with only a comment,
// an end marker, a start marker with a comment, or an empty flow mapping.
TEST(NoteText, EmptyBlocksAreReadable) {
    for (const char* yaml : {"", "\n\n", "# only a comment\n", "...\n", "--- # empty document\n", "{}\n"}) {
        EXPECT_EQ(readable(yaml), Frontmatter{}) << yaml;
    }
}

// Each case makes the whole block unreadable: tags that are not a sequence of scalars, a repeated
// named key, a non-mapping root, or a second document. So does a local or non-specific tag on
// another key's value, however deep, or a key clash by value, where 0x10 and 16 collide. A bad
// alias or tag, a syntax error or a control character also counts.
TEST(NoteText, UnreadableBlocksLoseEveryMember) {
    const char* cases[] = {
        "title: A\ntags: work\n",            // a single word as tags
        "title: A\ntags: ~\n",               // null as tags
        "title: A\ntags: ''\n",              // quoted empty tags
        "title: A\ntags:\n- [x]\n",          // a tag that is a sequence
        "title: A\ntitle: B\n",              // repeated named key
        "title: A\ntags: []\ntags: []\n",    // repeated tags
        "title: A: B\n",                     // second colon and space
        "title: [A]\n",                      // sequence as title
        "created: {a: 1}\n",                 // mapping as date
        "title: A\n...\nother: 1\n",         // second document
        "title: A\n--- x\n",                 // second document with a start marker
        "just a word\n",                     // scalar root
        "~\n",                               // null root
        "null\n",
        "- a\n- b\n",                        // sequence root
        "[a, b]: 1\n",                       // collection key
        "? {a: 1}\n: 1\ntitle: A\n",
        "title: A\nx: !local 1\n",           // local tag
        "title: A\nx: ! 1\n",                // non-specific tag
        "title: A\nx: [1, {a: !x 1}]\n",   // local tag deep in another key's value
        "title: &t !x A\nx: *t\n",         // ... reached through an alias
        "!x title: A\n",                    // local tag on a key
        "title: A\nx: {a: 1, a: 2}\n",       // repeated nested key
        "title: A\nx: {0x10: 1, 16: 2}\n",   // repeated by value
        "title: A\nx: *nowhere\n",           // unknown alias
        "title: A\nx: !!int abc\n",          // tag that does not fit
        "title: A\nx: !!str [a]\n",
        "title: 'A\n",                       // syntax error
        "title: A\n\tx: 1\n",
        "title: A\nx: \"\\0\"\n\x01\n",       // control character
    };
    for (const char* yaml : cases) EXPECT_TRUE(unreadable(yaml)) << yaml;
    // The length 16 keeps the embedded NUL: 9 bytes of "title: A\n", 4 of "x: a", the NUL, then
    // "b\n".
    EXPECT_TRUE(unreadable(std::string("title: A\nx: a\0b\n", 16)));
    EXPECT_TRUE(unreadable("title: A\nx: \xC3\x28\n"));
}

// Plain scalars resolve by the core schema: null and booleans only in the listed spellings, so
// yes, on and nULL stay strings. 0o and 0x work only in lower case, 010 is decimal 10, and
// underscores and 0b are not numbers. Integers past int64 fit uint64 up to its max and become
// double beyond it. A huge exponent gives infinity, a tiny one gives 0, and dates stay strings.
TEST(NoteText, ResolvesExtraValuesByTheCoreSchema) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        YamlValue value;
    };
    const Case cases[] = {
        {"~", {}}, {"null", {}}, {"Null", {}}, {"", {}}, {"true", {true}}, {"False", {false}},
        {"yes", str("yes")}, {"on", str("on")}, {"nULL", str("nULL")},
        {"42", {std::int64_t{42}}}, {"-17", {std::int64_t{-17}}}, {"+5", {std::int64_t{5}}},
        {"010", {std::int64_t{10}}}, {"0o17", {std::int64_t{15}}}, {"0x1F", {std::int64_t{31}}},
        {"0X1F", str("0X1F")}, {"0b101", str("0b101")}, {"1_000", str("1_000")},
        {"9223372036854775807", {std::numeric_limits<std::int64_t>::max()}},
        {"-9223372036854775808", {std::numeric_limits<std::int64_t>::min()}},
        {"18446744073709551615", {std::numeric_limits<std::uint64_t>::max()}},
        {"18446744073709551616", {18446744073709551616.0}},
        {"-9223372036854775809", {-9223372036854775809.0}},
        {"1.5", {1.5}}, {".5", {0.5}}, {"5.", {5.0}}, {"-1e3", {-1000.0}}, {"1E-2", {0.01}}, {"+2.5e+1", {25.0}},
        {"1e999", {inf}}, {"-1e999", {-inf}}, {"1e-999", {0.0}},
        {".inf", {inf}}, {"-.Inf", {-inf}}, {"+.INF", {inf}}, {".nan", {std::nan("")}}, {".NaN", {std::nan("")}},
        {"-.nan", str("-.nan")}, {"1.2.3", str("1.2.3")}, {"e5", str("e5")}, {"2024-05-02", str("2024-05-02")},
        {".", str(".")}, {"+", str("+")}, {"-a", str("-a")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yaml::resolve_plain(c.text), c.value) << c.text;
        // The empty text is checked through resolve_plain only.
        if (*c.text) {
            Frontmatter fm = readable(std::string("x: ") + c.text + "\n");
            EXPECT_EQ(fm.extra.at("x"), c.value) << c.text;
        }
    }
    // Quoted and block scalars stay strings whatever they look like. Explicit !!int and !!float
    // tags convert, and !!float 1 stores a double, which the holds_alternative check pins down.
    Frontmatter fm = readable(
        "q: '42'\nd: \"true\"\nb: |\n  x\ns: !!str 12\ni: !!int \"12\"\nf: !!float 1\n"
        "n: [1, [a, {k: v}]]\nm:\n  b: 1\n  a: 2\n");
    EXPECT_EQ(fm.extra.at("q"), str("42"));
    EXPECT_EQ(fm.extra.at("d"), str("true"));
    EXPECT_EQ(fm.extra.at("b"), str("x\n"));
    EXPECT_EQ(fm.extra.at("s"), str("12"));
    EXPECT_EQ(fm.extra.at("i"), YamlValue{std::int64_t{12}});
    EXPECT_EQ(fm.extra.at("f"), YamlValue{1.0});
    EXPECT_TRUE(std::holds_alternative<double>(fm.extra.at("f").value));
    EXPECT_EQ(fm.extra.at("n"), seq({YamlValue{std::int64_t{1}}, seq({str("a"), map({{str("k"), str("v")}})})}));
    // The order inside nested mappings is the written one.
    EXPECT_EQ(fm.extra.at("m"), map({{str("b"), YamlValue{std::int64_t{1}}}, {str("a"), YamlValue{std::int64_t{2}}}}));
}

// At the top level a repeated other key keeps its last value. Keys compare as text there, so '1'
// and 1 are one key ending as b, and an alias copies the anchored value.
TEST(NoteText, RepeatedOtherKeysKeepTheLastValueAndAnchorsResolve) {
    Frontmatter fm = readable("x: 1\ny: &a [1, 2]\nx: 2\nz: *a\n'1': a\n1: b\n");
    EXPECT_EQ(fm.extra.at("x"), YamlValue{std::int64_t{2}});
    EXPECT_EQ(fm.extra.at("z"), fm.extra.at("y"));
    EXPECT_EQ(fm.extra.at("1"), str("b"));
    // Nested keys compare by value: 1 and "1" differ, so this mapping is fine.
    EXPECT_EQ(readable("x: {1: a, '1': b}\n").extra.at("x"),
              map({{YamlValue{std::int64_t{1}}, str("a")}, {str("1"), str("b")}}));
}

// Each of b to z lists ten aliases of the letter before, so expanding would give 10 items under a,
// 100 under b and 10^26 under z; the block must be refused instead.
TEST(NoteText, AliasBombAndDeepNestingAreUnreadable) {
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'z'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        bomb += std::string(1, c) + ": &" + std::string(1, c) + " [";
        for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
        bomb += "]\n";
    }
    EXPECT_TRUE(unreadable("title: A\n" + bomb));

    // Puts levels - 1 brackets under the root mapping, so nested(128) is 128 levels deep and is
    // the deepest accepted. 100000 unclosed brackets must also end as unreadable.
    auto nested = [](int levels) {  // the root mapping is the first level
        std::string open(static_cast<std::size_t>(levels - 1), '['), close(static_cast<std::size_t>(levels - 1), ']');
        return "x: " + open + close + "\n";
    };
    EXPECT_FALSE(unreadable(nested(128)));
    EXPECT_TRUE(unreadable(nested(129)));
    EXPECT_TRUE(unreadable("x: " + std::string(100000, '[') + "\n"));
    // Depth counts through aliases too.
    std::string deep = "a: &d " + std::string(100, '[') + std::string(100, ']') + "\nb: ";
    // b's value sits at level 2, so 27 brackets take levels 2 to 28 and *d's 100 fill 29 to 128,
    // the limit; 28 brackets make 129.
    EXPECT_FALSE(unreadable(deep + std::string(27, '[') + "*d" + std::string(27, ']') + "\n"));
    EXPECT_TRUE(unreadable(deep + std::string(28, '[') + "*d" + std::string(28, ']') + "\n"));
    // Few nodes but much text: a 1 MiB string named 100 times, 100 times over.
    std::string text_bomb = "a: &a " + std::string(1 << 20, 'x') + "\nb: &b [";
    for (int i = 0; i < 100; ++i) text_bomb += i ? ", *a" : "*a";
    text_bomb += "]\nc: [";
    for (int i = 0; i < 100; ++i) text_bomb += i ? ", *b" : "*b";
    EXPECT_TRUE(unreadable(text_bomb + "]\n"));
    // Under the cap an alias expands in full.
    EXPECT_FALSE(unreadable("a: &a [1, 2]\nb: [*a, *a, *a]\n"));
}

// Named keys come first in fixed order, with tags as a block list, then the extras. An empty
// Frontmatter is written as {}, and one empty line separates the closing fence from the body.
TEST(NoteText, ComposesTheDocumentedNote) {
    Frontmatter fm;
    fm.title = "Meeting notes";
    fm.tags = {"work", "q3"};
    fm.created = "2024-05-02";
    fm.updated = "2024-05-03";
    fm.extra["status"] = str("open");
    EXPECT_EQ(compose_note(fm, "Agenda for the week."),
              "---\ntitle: Meeting notes\ntags:\n- work\n- q3\ncreated: 2024-05-02\nupdated: 2024-05-03\n"
              "status: open\n---\n\nAgenda for the week.");
    EXPECT_EQ(compose_note(Frontmatter{}, "x"), "---\n{}\n---\n\nx");
    Frontmatter only_title;
    only_title.title = "A";
    EXPECT_EQ(compose_note(only_title, "B"), "---\ntitle: A\n---\n\nB");
    Frontmatter ordered;
    ordered.extra["zeta"] = str("1");
    ordered.extra["Alpha"] = str("2");
    ordered.extra["beta"] = str("3");
    // Extras are written in sorted key order whatever the insertion order, and strings that would
    // read back as numbers are quoted.
    EXPECT_EQ(yaml_of(ordered), "Alpha: '2'\nbeta: '3'\nzeta: '1'\n");
    // Fences end in a line feed alone, whatever the body uses.
    EXPECT_EQ(compose_note(only_title, "a\r\nb"), "---\ntitle: A\n---\n\na\r\nb");
}

// Single quotes, with inner quotes doubled, appear only when the plain text would resolve to
// something else or parse differently. Double quotes with escapes handle a leading tab, control
// characters, line separators and carriage returns. Other multi-line text becomes a literal block
// whose indicator preserves its end: none for one final line feed, - for none, + for more. A 2 is
// added when the first line opens with a blank or there is no text.
TEST(NoteText, QuotesOnlyWhatWouldReadBackDifferently) {
    struct Case {
        const char* name;
        std::string title;
        std::string written;
    };
    const Case cases[] = {
        {"year", "2024", "title: '2024'\n"},
        {"boolean", "true", "title: 'true'\n"},
        {"null word", "null", "title: 'null'\n"},
        {"tilde", "~", "title: '~'\n"},
        {"empty", "", "title: ''\n"},
        {"leading zero", "007", "title: '007'\n"},
        {"float", "1.5", "title: '1.5'\n"},
        {"hex", "0x1F", "title: '0x1F'\n"},
        {"infinity", ".inf", "title: '.inf'\n"},
        {"date stays plain", "2024-05-02", "title: 2024-05-02\n"},
        {"words stay plain", "Meeting notes", "title: Meeting notes\n"},
        {"yes stays plain", "yes", "title: yes\n"},
        {"non-ASCII as is", "Caf\xC3\xA9 \xE2\x98\x95", "title: Caf\xC3\xA9 \xE2\x98\x95\n"},
        {"colon and blank", "a: b", "title: 'a: b'\n"},
        {"comment sign", "a #b", "title: 'a #b'\n"},
        {"indicator first", "- a", "title: '- a'\n"},
        {"alias sign first", "*a", "title: '*a'\n"},
        {"document marker text is plain as a value", "--- x", "title: --- x\n"},
        {"end marker text is plain as a value", "... x", "title: ... x\n"},
        {"leading blank", " a", "title: ' a'\n"},
        {"trailing blank", "a ", "title: 'a '\n"},
        {"single quote inside", "it's", "title: it's\n"},
        {"quote first", "'q'", "title: '''q'''\n"},
        {"tab inside stays plain", "a\tb", "title: a\tb\n"},
        {"tab first", "\ta", "title: \"\\ta\"\n"},
        {"control character", "a\x01" "b", "title: \"a\\x01b\"\n"},
        {"line separator", "a\xE2\x80\xA8" "b", "title: \"a\\Lb\"\n"},
        {"literal, clipped", "one\ntwo\n", "title: |\n  one\n  two\n"},
        {"literal, stripped", "one\ntwo", "title: |-\n  one\n  two\n"},
        {"literal, kept", "one\n\n", "title: |+\n  one\n\n"},
        {"literal, leading blank", "  one\ntwo", "title: |2-\n    one\n  two\n"},
        {"literal, empty line inside", "a\n\nb", "title: |-\n  a\n\n  b\n"},
        {"literal, only line feeds", "\n\n", "title: |2+\n\n\n"},
        {"line feed with carriage return", "a\r\nb", "title: \"a\\r\\nb\"\n"},
    };
    for (const auto& c : cases) {
        Frontmatter fm;
        fm.title = c.title;
        EXPECT_EQ(yaml_of(fm), c.written) << c.name;
        // Each written form must also parse back to the same Frontmatter.
        EXPECT_EQ(parse_note(compose_note(fm, "")).frontmatter, fm) << c.name;
    }
}

// Other values go in block style, with empty collections as [] and {} and non-string keys written
// plainly. Floats take a short form that still reads as a float: 1.0, 1e5, -0.0. NaN and
// infinities use the YAML names, and uint64 max is written in full.
TEST(NoteText, WritesOtherValuesInBlockStyle) {
    Frontmatter fm;
    fm.extra["a"] = map({{str("k"), seq({str("x"), seq({str("y"), str("z")}), map({{str("p"), str("q")},
                                                                                  {str("r"), str("s")}})})},
                         {str("e"), seq({})},
                         {str("f"), map({})},
                         {YamlValue{std::int64_t{1}}, YamlValue{true}},
                         {YamlValue{}, YamlValue{1.0}}});
    fm.extra["n"] = YamlValue{std::numeric_limits<std::uint64_t>::max()};
    fm.extra["x"] = seq({YamlValue{0.1}, YamlValue{1e100}, YamlValue{-2e-5}, YamlValue{100000.0}, YamlValue{-0.0}, YamlValue{std::nan("")},
                         YamlValue{-std::numeric_limits<double>::infinity()}, YamlValue{}, str("two\nlines")});
    EXPECT_EQ(yaml_of(fm),
              "a:\n"
              "  k:\n"
              "  - x\n"
              "  - - y\n"
              "    - z\n"
              "  - p: q\n"
              "    r: s\n"
              "  e: []\n"
              "  f: {}\n"
              "  1: true\n"
              "  null: 1.0\n"
              "n: 18446744073709551615\n"
              "x:\n"
              "- 0.1\n"
              "- 1e100\n"
              "- -2e-5\n"
              "- 1e5\n"
              "- -0.0\n"
              "- .nan\n"
              "- -.inf\n"
              "- null\n"
              "- |-\n"
              "  two\n"
              "  lines\n");
}

// Hard cases for the round trip: strings that look like null, lists, mappings, markers or
// comments, padding and line breaks, collection and multi-line keys, very long values and keys,
// and extreme doubles.
TEST(NoteText, SplitOfComposeGivesBackTheFrontmatter) {
    std::vector<Frontmatter> samples;
    auto add = [&](auto build) {
        Frontmatter fm;
        build(fm);
        samples.push_back(std::move(fm));
    };
    add([](Frontmatter&) {});
    add([](Frontmatter& fm) { fm.title = ""; fm.tags = {"", "~", "- x", "a: b", "null"}; });
    add([](Frontmatter& fm) { fm.created = "2024-05-02"; fm.updated = "  padded  "; });
    add([](Frontmatter& fm) { fm.title = "\"quoted\" and \\ back"; fm.extra["title "] = str("x"); });
    add([](Frontmatter& fm) { fm.extra[""] = str(""); fm.extra["~"] = YamlValue{}; fm.extra["-"] = str("-"); });
    add([](Frontmatter& fm) { fm.extra["long"] = str(std::string(5000, 'a') + " b"); });
    add([](Frontmatter& fm) { fm.extra[std::string(1500, 'k')] = str("long key"); });
    add([](Frontmatter& fm) { fm.extra["multi\nline key"] = str("v"); });
    add([](Frontmatter& fm) { fm.extra["k"] = map({{seq({str("a"), str("b")}), str("seq key")},
                                                   {map({{str("x"), str("y")}}), seq({})},
                                                   {str("two\nlines"), map({{str("deep"), str("\n")}})}}); });
    add([](Frontmatter& fm) { fm.extra["k"] = seq({seq({}), map({}), seq({seq({str("a")})}), str("\ttab")}); });
    add([](Frontmatter& fm) {
        fm.extra["nums"] = seq({YamlValue{std::int64_t{-5}}, YamlValue{std::numeric_limits<std::int64_t>::min()},
                                YamlValue{5e-324}, YamlValue{1.7976931348623157e308}, YamlValue{123456.789}});
    });
    add([](Frontmatter& fm) { fm.title = "\xEF\xBB\xBF" "bom \xC2\x85 nel \x7F del \xC2\x9F"; });
    add([](Frontmatter& fm) { fm.title = " \n lead"; fm.tags = {"a\nb\n\n", "\n", "trail \n"}; });
    add([](Frontmatter& fm) { fm.title = "# not a comment"; fm.created = "@at"; fm.updated = "%pct"; });
    add([](Frontmatter& fm) { fm.extra["k"] = str("---"); fm.extra["l"] = str("...\n---\n"); });
    add([](Frontmatter& fm) { fm.extra["--- x"] = str("--- x"); fm.extra["... y"] = seq({str("... y")}); });
    // The body must come back unchanged, so the empty line compose puts after the fence is exactly
    // what parse drops.
    for (const auto& fm : samples) {
        const std::string body = "Body\n";
        std::string text = compose_note(fm, body);
        ParsedNote back = parse_note(text);
        EXPECT_TRUE(back.has_frontmatter) << text;
        EXPECT_FALSE(back.frontmatter_unreadable) << text;
        EXPECT_EQ(back.frontmatter, fm) << text;
        EXPECT_EQ(back.body, body) << text;
    }
}

// The frontmatter member is appended after what the object already holds, named fields first.
// Non-finite floats become null, and mapping keys turn into their text: false, 7, 2.5, and 1e10
// and -1e-7 written out in full without an exponent.
TEST(NoteText, SerializesFrontmatterAsJson) {
    Frontmatter fm;
    fm.title = "Meeting notes";
    fm.tags = {"work", "q3"};
    fm.created = "2024-05-02";
    fm.updated = "2024-05-03";
    fm.extra["status"] = str("open");
    nlohmann::ordered_json reply = {{"before", 1}};
    ASSERT_TRUE(serialize_frontmatter_entry(reply, fm).ok());
    EXPECT_EQ(reply.dump(),
              R"({"before":1,"frontmatter":{"title":"Meeting notes","tags":["work","q3"],)"
              R"("created":"2024-05-02","updated":"2024-05-03","status":"open"}})");

    nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    ASSERT_TRUE(serialize_frontmatter_entry(empty, Frontmatter{}).ok());
    EXPECT_EQ(empty.dump(), R"({"frontmatter":{}})");

    Frontmatter values;
    values.extra["v"] = seq({YamlValue{}, YamlValue{true}, YamlValue{std::int64_t{-3}},
                             YamlValue{std::numeric_limits<std::uint64_t>::max()}, YamlValue{1.5},
                             YamlValue{std::numeric_limits<double>::infinity()}, YamlValue{std::nan("")},
                             map({{str("s"), YamlValue{}}, {YamlValue{false}, YamlValue{}},
                                  {YamlValue{std::int64_t{7}}, YamlValue{}}, {YamlValue{2.5}, YamlValue{}},
                                  {YamlValue{1e10}, YamlValue{}}, {YamlValue{-1e-7}, YamlValue{}}})});
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    ASSERT_TRUE(serialize_frontmatter_entry(out, values).ok());
    EXPECT_EQ(out.dump(),
              R"({"frontmatter":{"v":[null,true,-3,18446744073709551615,1.5,null,null,)"
              R"({"s":null,"false":null,"7":null,"2.5":null,"10000000000":null,"-0.0000001":null}]}})");

    // A key with no JSON name makes the call fail and leaves the target exactly as it was, even
    // with a title ready to write. The cases are null, a collection, NaN and negative infinity.
    const YamlValue unnameable[] = {YamlValue{}, seq({}), map({}), YamlValue{std::nan("")},
                                    YamlValue{-std::numeric_limits<double>::infinity()}};
    for (const auto& key : unnameable) {
        Frontmatter bad;
        bad.title = "kept out";
        bad.extra["m"] = seq({map({{key, str("v")}})});
        nlohmann::ordered_json target = {{"a", 1}};
        EXPECT_FALSE(serialize_frontmatter_entry(target, bad).ok());
        EXPECT_EQ(target.dump(), R"({"a":1})");  // nothing half-written
    }
}

TEST(NoteText, TodayIsALocalDate) {
    // Only the YYYY-MM-DD shape is checked here.
    EXPECT_TRUE(std::regex_match(today(), std::regex(R"(\d{4}-\d{2}-\d{2})"))) << today();
}

// UTC+14 and UTC-12 are 26 hours apart, so at any moment their dates differ and at most one is the UTC date.
// The time zone is read once per process, so each zone is tried in a child of its own.
TEST(NoteText, TodayFollowsTheLocalTimeZone) {
    // POSIX TZ strings give the offset west of UTC, so "<+14>-14" is UTC+14. The child shifts the
    // current time by the offset and formats it as UTC to get the expected local date. It exits 0
    // only when today matches.
    const std::pair<const char*, int> zones[] = {{"<+14>-14", 14}, {"<-12>+12", -12}};
    for (const auto& [zone, hours] : zones) {
        const int offset = hours;
        EXPECT_EXIT(
            {
                test_support::ScopedEnv tz("TZ", zone);
                auto local = std::chrono::system_clock::now() + std::chrono::hours(offset);
                std::time_t t = std::chrono::system_clock::to_time_t(local);
                char expected[16];
                std::strftime(expected, sizeof expected, "%Y-%m-%d", std::gmtime(&t));
                std::exit(today() == expected ? 0 : 1);
            },
            testing::ExitedWithCode(0), testing::_)
            << zone;
    }
}
