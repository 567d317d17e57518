/*
 * Tests the public highlighting API: looking up a syntax from a fence token, the contents of the
 * syntax library, and the HTML that highlight_code produces. Three local helpers turn a result
 * into checks. html gives the markup or a "FAILED: " message, balanced checks that spans nest, and
 * text_of recovers the source text. Most tests compare this output exactly or search it for a
 * span, and every syntax must round-trip its text. The last test runs the same blocks from several
 * threads so that grammars are first compiled concurrently, and expects the single-threaded HTML.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/text.h"
#include "highlight/highlight.h"

using namespace tavelo::highlight;

namespace {

// find_syntax gives the syntax to highlight with, so an unknown token is highlighted as Plain Text
// rather than failing here.
std::string html(std::string_view lang, std::string_view code) {
    auto r = highlight_code(find_syntax(lang), code);
    // An error is folded into the string, so a failing block shows up in an EXPECT message instead
    // of throwing from value().
    return r ? r.value() : "FAILED: " + r.error();
}

// Spans must nest: every "<span" closed by a later "</span>", none closed that was not opened.
bool balanced(const std::string& out) {
    // Signed, so a closing tag with nothing open is caught as soon as depth drops below zero.
    long depth = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The trailing space matters: only spans with attributes count as opened, which is the
        // only form the highlighter is expected to emit.
        if (out.compare(i, 6, "<span ") == 0) {
            ++depth;
        } else if (out.compare(i, 7, "</span>") == 0 && --depth < 0) {
            return false;
        }
    }
    // Any span left open at the end also fails.
    return depth == 0;
}

// The code back from the HTML: tags dropped, entities decoded.
std::string text_of(const std::string& out) {
    std::string text;
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] == '<') {
            // Safe to skip to the next '>' because text characters '<' and '>' are escaped, so a
            // raw '<' always starts a tag.
            i = out.find('>', i) + 1;
            continue;
        }
        if (out[i] == '&') {
            auto semi = out.find(';', i);
            auto entity = out.substr(i, semi - i + 1);
            // Only these five entities are emitted (see the PlainTextAndEmptyCode test), so
            // anything not matched earlier is taken as &quot;. For example, "a&lt;b" decodes to
            // "a<b".
            text += entity == "&amp;" ? "&" : entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : entity == "&#39;" ? "'" : "\"";
            i = semi + 1;
            continue;
        }
        text += out[i++];
    }
    return text;
}

}  // namespace

// Tokens are trimmed, including non-breaking and em spaces, and matched case-insensitively.
// Leading dots, several words, commas and empty tokens fall back to Plain Text.
TEST(FindSyntax, LookupByExtensionThenNameLastSyntaxFirst) {
    struct Case {
        const char* token;
        const char* syntax;
    } cases[] = {
        {"py", "Python"},      {"PY", "Python"},       {"Python", "Python"},     {"pYtHoN", "Python"},
        {" py\t", "Python"},   {"\xc2\xa0py\xe2\x80\x83", "Python"},  // Unicode White_Space is trimmed too
        {"h", "Objective-C"},  {"c", "C"},             {"C", "C"},               {"cpp", "C++"},
        {"c++", "C++"},        {"m", "Objective-C"},   {"M", "Objective-C"},     {"mm", "Objective-C++"},
        {"js", "JavaScript"},  {"json", "JSON"},       {"sh", "Bourne Again Shell (bash)"},
        {"bash", "Bourne Again Shell (bash)"},         {"html", "HTML"},         {"md", "Markdown"},
        {"yml", "YAML"},       {"rs", "Rust"},         {"Dockerfile", "Dockerfile"}, {"go", "Go"},
        {"php", "PHP"},        {"r", "R"},             {"txt", "Plain Text"},    {"Plain Text", "Plain Text"},
        {"c#", "C#"},          {"cs", "C#"},           {"diff", "Diff"},         {"sql", "SQL"},
        {"python extra", "Plain Text"}, {"js,ts", "Plain Text"}, {"", "Plain Text"}, {"   ", "Plain Text"},
        {"nosuchlanguage", "Plain Text"}, {".py", "Plain Text"},
        {"applescript", "AppleScript"}, {"script", "Plain Text"}, {"editor", "Plain Text"},
    };
    // "h" is one of the extensions shared between syntaxes and resolves to Objective-C, while "c"
    // resolves to C.
    for (const auto& c : cases) EXPECT_EQ(find_syntax(c.token).name, c.syntax) << "token '" << c.token << "'";
}

TEST(SyntaxLibrary, SeventyFiveSyntaxesPlainTextFirstNoExtensionClaimedTwice) {
    const auto& lib = syntax_library();
    // The exact count pins the library, so adding or dropping a grammar must update this test.
    ASSERT_EQ(lib.size(), 75u);
    EXPECT_EQ(lib.front().name, "Plain Text");
    EXPECT_EQ(lib.front().scope, "text.plain");
    EXPECT_EQ(lib.front().extensions, std::vector<std::string>{"txt"});
    std::set<std::string> names;
    // Keys are lower-cased, so "C" and "c" claimed by two syntaxes count as one shared extension.
    std::map<std::string, std::set<std::string>> owners;  // lower-cased extension -> syntaxes
    for (const auto& s : lib) {
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
        EXPECT_FALSE(s.scope.empty()) << s.name;
        for (const auto& e : s.extensions) owners[tavelo::ascii_lower(e)].insert(s.name);
    }
    auto count = [&](const char* name) { return find_syntax(name).extensions.size(); };
    EXPECT_EQ(count("Python"), 22u);
    EXPECT_EQ(count("Ruby"), 41u);
    EXPECT_EQ(count("Bourne Again Shell (bash)"), 15u);
    EXPECT_EQ(count("JSON"), 12u);
    // Only these are shared on purpose; lookups settle them by library order.
    const std::set<std::string> shared{"h", "c", "m"};
    // Every extension except h, c and m must have exactly one owner.
    for (const auto& [ext, syntaxes] : owners) {
        if (!shared.count(ext)) {
            EXPECT_EQ(syntaxes.size(), 1u) << ext;
        }
    }
}

TEST(HighlightCode, EverySyntaxHighlightsWithBalancedSpansAndKeepsTheText) {
    // The sample mixes comment markers, quotes, brackets, a tab, a CRLF line end, PHP and HTML
    // tags, backticks and a last line without a line feed, so each grammar meets something it
    // opens.
    const std::string sample =
        "# comment <tag> & \"quoted\" 'single'\n"
        "x = f(1, 2.5) { return [a, b]; } /* c */ -- d\n"
        "\tindented\r\n"
        "<?php echo $v; ?> <div class=\"k\">text</div> `code` ${var}\n"
        "last line without line feed";
    for (const auto& syntax : syntax_library()) {
        auto r = highlight_code(syntax, sample);
        ASSERT_TRUE(r.ok()) << syntax.name << ": " << r.error();
        EXPECT_TRUE(balanced(*r)) << syntax.name;
        EXPECT_EQ(text_of(*r), sample) << syntax.name;
        // The outer span's first class is "hl-" plus the scope up to its first dot;
        // "source.python" gives "<span class=\"hl-source". With no dot, find gives npos and the
        // whole scope is used.
        std::string top = "<span class=\"hl-" + std::string(syntax.scope.substr(0, syntax.scope.find('.')));
        EXPECT_TRUE(r->starts_with(top)) << syntax.name << ": " << r->substr(0, 80);
    }
}

TEST(HighlightCode, PlainTextAndEmptyCode) {
    // Empty code produces no wrapper span at all, whatever the syntax.
    EXPECT_EQ(html("", ""), "");
    EXPECT_EQ(html("python", ""), "");
    // Non-empty code is always wrapped in the top-level scope's span, with one hl- class per
    // dotted part of "text.plain".
    EXPECT_EQ(html("", "a<b & 'c' \"d\">\n"), "<span class=\"hl-text hl-plain\">a&lt;b &amp; &#39;c&#39; &quot;d&quot;&gt;\n</span>");
    EXPECT_EQ(html("txt", "x\ny"), "<span class=\"hl-text hl-plain\">x\ny</span>");
}

// Each scope name becomes one span whose classes are its dot-separated parts prefixed with "hl-".
TEST(HighlightCode, ExactHtmlOfSmallBlocks) {
    struct Case {
        const char* lang;
        const char* code;
        const char* expected;
    } cases[] = {
        {"py", "x = 1\n",
         "<span class=\"hl-source hl-python\">x <span class=\"hl-keyword hl-operator hl-assignment hl-python\">=</span> "
         "<span class=\"hl-constant hl-numeric hl-dec hl-python\">1</span>\n</span>"},
        // a last line without its line feed, and two adjacent strings as two spans
        {"py", "'a''b'",
         "<span class=\"hl-source hl-python\"><span class=\"hl-string hl-quoted hl-docstring hl-single hl-python\"><span class=\"hl-punctuation hl-definition hl-string hl-begin hl-python\">&#39;</span>a"
         "<span class=\"hl-punctuation hl-definition hl-string hl-end hl-python\">&#39;</span></span>"
         "<span class=\"hl-string hl-quoted hl-docstring hl-single hl-python\"><span class=\"hl-punctuation hl-definition hl-string hl-begin hl-python\">&#39;</span>b"
         "<span class=\"hl-punctuation hl-definition hl-string hl-end hl-python\">&#39;</span></span></span>"},
        // a carriage return stays inside its line
        {"json", "[1,\r\ntrue]",
         "<span class=\"hl-source hl-json\"><span class=\"hl-meta hl-structure hl-array hl-json\">"
         "<span class=\"hl-punctuation hl-definition hl-array hl-begin hl-json\">[</span><span class=\"hl-constant hl-numeric hl-json\">1</span>"
         "<span class=\"hl-punctuation hl-separator hl-array hl-json\">,</span>\r\n<span class=\"hl-constant hl-language hl-json\">true</span>"
         "<span class=\"hl-punctuation hl-definition hl-array hl-end hl-json\">]</span></span></span>"},
        // a block comment spans lines: its span stays open across the line feed
        {"c", "/* a\nb */ int",
         "<span class=\"hl-source hl-c\"><span class=\"hl-comment hl-block hl-c\"><span class=\"hl-punctuation hl-definition hl-comment hl-begin hl-c\">/*</span> a\n"
         "b <span class=\"hl-punctuation hl-definition hl-comment hl-end hl-c\">*/</span></span> "
         "<span class=\"hl-storage hl-type hl-built-in hl-primitive hl-c\">int</span></span>"},
        {"sh", "echo $HOME\n",
         "<span class=\"hl-source hl-shell\"><span class=\"hl-meta hl-statement hl-shell\"><span class=\"hl-meta hl-statement hl-command hl-shell\">"
         "<span class=\"hl-meta hl-statement hl-command hl-name hl-shell\"><span class=\"hl-entity hl-name hl-function hl-call hl-shell\">"
         "<span class=\"hl-entity hl-name hl-command hl-shell\"><span class=\"hl-support hl-function hl-builtin hl-shell\">echo</span></span></span></span>"
         // a capture named with two scopes opens two spans
         "<span class=\"hl-meta hl-argument hl-shell\"> <span class=\"hl-punctuation hl-definition hl-variable hl-shell\">"
         "<span class=\"hl-variable hl-other hl-normal hl-shell\">$</span></span><span class=\"hl-variable hl-other hl-normal hl-shell\">HOME</span>"
         "</span></span></span>\n</span>"},
        {"yaml", "k: v\n",
         "<span class=\"hl-source hl-yaml\"><span class=\"hl-string hl-unquoted hl-plain hl-out hl-yaml\"><span class=\"hl-entity hl-name hl-tag hl-yaml\">k</span></span>"
         "<span class=\"hl-punctuation hl-separator hl-key-value hl-mapping hl-yaml\">:</span> "
         "<span class=\"hl-string hl-unquoted hl-plain hl-out hl-yaml\">v</span>\n</span>"},
    };
    // The language and code are printed so that a failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(html(c.lang, c.code), c.expected) << c.lang << ": " << c.code;
}

TEST(HighlightCode, EmbeddedLanguagesAndInjections) {
    // HTML's injection marks a stray "<" in text, and its script element embeds JavaScript.
    auto out = html("html", "a < b<script>var x;</script>\n");
    // The stray "<" in text is marked by an injection, and "var" gets JavaScript's scope from
    // inside the script element.
    EXPECT_NE(out.find("<span class=\"hl-invalid hl-illegal hl-bad-angle-bracket hl-html\">&lt;</span>"), std::string::npos) << out;
    EXPECT_NE(out.find("<span class=\"hl-storage hl-type hl-js\">var</span>"), std::string::npos) << out;
    // The injection's selector excludes comments, so the same "<" inside a comment is left
    // unmarked.
    EXPECT_EQ(html("html", "<!-- a < b -->\n").find("bad-angle-bracket"), std::string::npos) << "not inside comments";

    // A fenced block inside Markdown is highlighted by the fence's language.
    out = html("md", "```python\nx = 1\n```\n");
    // The fenced body takes Python scopes under the embedded-block scope.
    EXPECT_NE(out.find("<span class=\"hl-meta hl-embedded hl-block hl-python\">x <span class=\"hl-keyword hl-operator hl-assignment hl-python\">=</span>"),
              std::string::npos) << out;
}

TEST(HighlightCode, DeepNestingStaysBalanced) {
    // 3000 nested brackets, then 2000 unclosed braces, test that deep nesting neither unbalances
    // nor loses text. A failure string would also fail text_of.
    std::string code = std::string(3000, '[') + std::string(3000, ']') + "\n" + std::string(2000, '{') + "\n";
    auto out = html("json", code);
    EXPECT_TRUE(balanced(out));
    EXPECT_EQ(text_of(out), code);
}

TEST(HighlightCode, ALineOverTheCapIsEscapedTextInsideItsBlock) {
    // 20000 extra characters put the line over the tokenizer's line-length cap, and it opens with
    // characters that must be escaped.
    const std::string line = "int a = b < c && d; " + std::string(20000, 'x');
    auto out = html("c", "/* open\n" + line + "\n*/ int\n");
    const std::string comment = "<span class=\"hl-comment hl-block hl-c\">";
    // The capped line is emitted as escaped plain text inside the still-open comment span, not
    // under a fresh scope.
    EXPECT_NE(out.find(comment + "<span class=\"hl-punctuation hl-definition hl-comment hl-begin hl-c\">/*</span> open\n"
                       "int a = b &lt; c &amp;&amp; d; xxx"),
              std::string::npos) << out.substr(0, 300);
    // After the comment closes on the next line, "int" is tokenized normally again.
    EXPECT_NE(out.find("<span class=\"hl-storage hl-type hl-built-in hl-primitive hl-c\">int</span>"), std::string::npos);
    EXPECT_TRUE(balanced(out));
    EXPECT_EQ(text_of(out), "/* open\n" + line + "\n*/ int\n");
}

TEST(HighlightCode, PhpWithAndWithoutOpeningTag) {
    // With "<?php", the PHP part is embedded in HTML, so both PHP and HTML scopes appear.
    auto tagged = html("php", "<?php\necho $x;\n?>\n<b>hi</b>\n");
    EXPECT_NE(tagged.find("<span class=\"hl-punctuation hl-section hl-embedded hl-begin hl-php\">&lt;?php</span>"), std::string::npos) << tagged;
    EXPECT_NE(tagged.find("<span class=\"hl-support hl-function hl-construct hl-output hl-php\">echo</span>"), std::string::npos) << tagged;
    EXPECT_NE(tagged.find("<span class=\"hl-entity hl-name hl-tag hl-html\">b</span>"), std::string::npos) << tagged;
    // Without the opening tag, the code is still read as PHP.
    auto bare = html("php", "echo $x;\n");
    EXPECT_NE(bare.find("<span class=\"hl-support hl-function hl-construct hl-output hl-php\">echo</span>"), std::string::npos) << bare;
}

TEST(HighlightCode, ACopyOfALibraryEntryHighlightsLikeTheEntry) {
    SyntaxInfo copy = find_syntax("py");
    EXPECT_EQ(highlight_code(copy, "x = 1\n").value(), html("py", "x = 1\n"));
    // A scope with no known grammar still gets the outer span built from its name, and its text is
    // escaped.
    SyntaxInfo unknown{"Nothing", "source.nothing", {}};
    EXPECT_EQ(highlight_code(unknown, "a<\n").value(), "<span class=\"hl-source hl-nothing\">a&lt;\n</span>");
}

TEST(HighlightCode, InvalidUtf8FailsSoTheCallerFallsBack) {
    // "\xe2\x82" is a truncated three-byte UTF-8 sequence, so the call fails instead of producing
    // HTML.
    auto r = highlight_code(find_syntax("py"), "x = '\xe2\x82\"'\n");
    EXPECT_FALSE(r.ok());
}

TEST(HighlightCode, ConcurrentFirstUseGivesTheSameHtmlAsOneThread) {
    const std::vector<std::pair<std::string, std::string>> blocks{
        {"cpp", "template <class T> struct S { T x = 0; };\n// c\n"},
        {"md", "# T\n\n```js\nlet a = `x${1}`;\n```\n"},
        {"ts", "const f = (a: number): string => `${a}`;\n"},
        {"rb", "def f(a) = a * 2 # c\n<<~EOS\n  heredoc\nEOS\n"},
        {"html", "<style>p { color: red }</style><p>x</p>\n"},
    };
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                // Each thread starts at a different block; thread 2 runs blocks 2, 3, 4, 0 and 1,
                // so the threads first reach each grammar in different orders.
                const auto& [lang, code] = blocks[(i + t) % blocks.size()];
                results[t].push_back(lang + ":" + html(lang, code));
            }
            // Sorting removes the order difference before comparing with the single-threaded run.
            std::sort(results[t].begin(), results[t].end());
        });
    for (auto& th : threads) th.join();
    std::vector<std::string> single;
    for (const auto& [lang, code] : blocks) single.push_back(lang + ":" + html(lang, code));
    std::sort(single.begin(), single.end());
    for (const auto& r : results) EXPECT_EQ(r, single);
    // Equal results could still both be failures, so each one is checked for "FAILED" as well.
    for (const auto& s : single) EXPECT_EQ(s.find("FAILED"), std::string::npos) << s;
}
