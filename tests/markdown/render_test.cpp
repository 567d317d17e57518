/*
 * Tests markdown_to_html by comparing its output byte for byte, covering highlighted code blocks,
 * escaped raw HTML, filtered link and image targets, footnotes, task lists, tables, strikethrough
 * and plain text layout. Most tests pass a list of Case records to expect_renders, which reports
 * each mismatch under the case's name. The bound tests build large inputs in loops and check
 * properties instead of full output: no table, a size ratio, or tag counts taken with count. One
 * test calls the highlight library directly to find a line its engine gives up on, and the last
 * test compares renders from eight concurrent threads with one render made after they join.
 */
#include "markdown/render.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "highlight/highlight.h"

namespace tavelo {
namespace {

// One named input and its exact expected output; name is only used as the failure message.
struct Case {
    const char* name;
    std::string markdown;
    std::string html;
};

// EXPECT_EQ does not stop the loop, so every case runs and each mismatch is reported with its
// name. The comparison is exact, so even a moved line feed between block tags fails.
void expect_renders(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(markdown_to_html(c.markdown), c.html) << c.name;
}

// Info strings here never name a real syntax, so these hold whichever syntaxes the library has.
TEST(MarkdownRender, CodeBlocks) {
    // The cases show the layout rules: every block gets class "code", with "language-" and the
    // trimmed, escaped info string added when there is one. Plain Text wraps the whole text in one
    // span, and an empty block has no span. After </pre> a line feed comes before <p> but not
    // before a following <pre>, and nothing separates <li> from a <pre> right after it.
    expect_renders({
        {"indented block: class code, one Plain Text span, code escaped", "    a < b && c > d\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">a &lt; b &amp;&amp; c &gt; d\n"
         "</span></code></pre>"},
        {"fence without info string", "```\nx\n```\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">x\n</span></code></pre>"},
        {"empty fence: nothing between the tags", "```\n```\n", "<pre><code class=\"code\"></code></pre>"},
        {"two words: Plain Text, both words in the class", "```py linenums\nx\n```\n",
         "<pre><code class=\"code language-py linenums\"><span class=\"hl-text hl-plain\">x\n"
         "</span></code></pre>"},
        {"quote and angle brackets cannot leave the class attribute", "```a\"b<c>&d\nx\n```\n",
         "<pre><code class=\"code language-a&quot;b&lt;c&gt;&amp;d\"><span class=\"hl-text hl-plain\">x\n"
         "</span></code></pre>"},
        {"info string trimmed of Unicode White_Space", "``` \xC2\xA0zzz\xE3\x80\x80\nx\n```\n",
         "<pre><code class=\"code language-zzz\"><span class=\"hl-text hl-plain\">x\n</span></code></pre>"},
        {"info string of White_Space only counts as none", "```\xE3\x80\x80\nx\n```\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">x\n</span></code></pre>"},
        {"entity in the info string is decoded, then escaped again", "```a&amp;b\nx\n```\n",
         "<pre><code class=\"code language-a&amp;b\"><span class=\"hl-text hl-plain\">x\n</span></code></pre>"},
        {"code block then paragraph: line feed before <p>", "```\nx\n```\nafter\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">x\n</span></code></pre>\n<p>after</p>\n"},
        {"code block after a code block: no line feed between, it is no start tag", "```\nx\n```\n    y\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">x\n</span></code></pre>"
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">y\n</span></code></pre>"},
        {"code block right after the list item's start tag", "- ```\n  x\n  ```\n",
         "<ul>\n<li><pre><code class=\"code\"><span class=\"hl-text hl-plain\">x\n</span></code></pre></li>\n</ul>\n"},
        {"inline code is escaped, never highlighted", "`<b>&`\n", "<p><code>&lt;b&gt;&amp;</code></p>\n"},
    });
}

// Which spans a grammar produces is the syntax library's business; the syntax each token reaches, shown by
// the top-level scope's span, and the class value as written are ours.
TEST(MarkdownRender, InfoStringChoosesTheSyntaxAndStaysInTheClass) {
    // Pairs an info string with the span that the highlighter opens first, for the block's
    // top-level scope.
    struct Lookup {
        const char* info;
        const char* top_span;
    };
    // The lookup ignores case ("PY", "C") and accepts a full name ("Python"). "python3 -u" matches
    // no syntax and falls back to Plain Text, yet the whole string, space included, still goes
    // into the class.
    const Lookup lookups[] = {
        {"py", "<span class=\"hl-source hl-python\">"},
        {"PY", "<span class=\"hl-source hl-python\">"},
        {"Python", "<span class=\"hl-source hl-python\">"},
        {"h", "<span class=\"hl-source hl-objc\">"},
        {"c", "<span class=\"hl-source hl-c\">"},
        {"C", "<span class=\"hl-source hl-c\">"},
        {"python3 -u", "<span class=\"hl-text hl-plain\">"},
    };
    for (const Lookup& lookup : lookups) {
        // The code holds a '<', so the find below shows the text was escaped, however the grammar
        // splits it into spans.
        const std::string html = markdown_to_html("```" + std::string(lookup.info) + "\nx = 1 < 2\n```\n");
        // The info strings here contain no character that needs escaping, so the class value is
        // expected exactly as written.
        const std::string start = "<pre><code class=\"code language-" + std::string(lookup.info) + "\">";
        // Only the opening and closing are fixed; the spans in between belong to the grammar.
        EXPECT_TRUE(html.starts_with(start + lookup.top_span)) << html;
        EXPECT_TRUE(html.ends_with("</span></code></pre>")) << html;
        EXPECT_NE(html.find("&lt;"), std::string::npos) << html;
    }
}

// The engine gives up on lines that would backtrack too long. Which lines those are is the grammars' business,
// so the block is taken from a few known ones, checked against the engine first.
TEST(MarkdownRender, BlockTheEngineCannotHighlightIsWrittenEscapedAlone) {
    // A syntax name plus one 6000-character line meant to make that grammar's engine give up.
    struct Candidate {
        const char* info;
        std::string line;
    };
    const Candidate candidates[] = {
        {"go", std::string(6000, '*')}, {"rust", std::string(6000, 'a')}, {"toml", std::string(6000, '"')}};
    // Points into candidates, which lives until the end of the test, so it stays valid below.
    const Candidate* failing = nullptr;
    for (const Candidate& c : candidates)
        if (!highlight::highlight_code(highlight::find_syntax(c.info), "a < b && c > d\n" + c.line + "\n")) {
            failing = &c;
            break;
        }
    // Skipped rather than failed: whether any line defeats the engine depends on the grammars, so
    // a run where every candidate highlights says nothing about the renderer.
    if (!failing) GTEST_SKIP() << "the engine highlights every candidate line now; pick a new one";

    const std::string info = failing->info;
    // Two blocks with the same info string, separated by a blank line. The first must fall back to
    // escaped text, and the second shows the fallback does not carry over to later blocks of that
    // syntax.
    const std::string html =
        markdown_to_html("```" + info + "\na < b && c > d\n" + failing->line + "\n```\n\n```" + info + "\nx\n```\n");
    // The fallback keeps the class attribute but puts the escaped text directly inside <code>,
    // with no span. The long line is appended as written because text escaping leaves quotes alone
    // and the other candidate characters need no escaping.
    const std::string escaped_block = "<pre><code class=\"code language-" + info + "\">a &lt; b &amp;&amp; c &gt; d\n" +
                                      failing->line + "\n</code></pre>";
    // ASSERT stops the test here, so substr below never gets a position past the end of a shorter
    // string. Only 200 characters are printed, since the output is over 6000.
    ASSERT_TRUE(html.starts_with(escaped_block)) << html.substr(0, 200);
    const std::string rest = html.substr(escaped_block.size());
    // The second block follows with no line feed, as for code after code in CodeBlocks, and must
    // open a highlighted span.
    EXPECT_TRUE(rest.starts_with("<pre><code class=\"code language-" + info + "\"><span class=\"hl-source")) << rest;
}

// Raw HTML, inline or as a block, is written as escaped text. An HTML block gets no <p>, and the
// Markdown inside it stays literal.
TEST(MarkdownRender, RawHtmlIsShownAsText) {
    expect_renders({
        {"inline tags", "a <b onclick=\"x()\">bold</b> c\n", "<p>a &lt;b onclick=\"x()\"&gt;bold&lt;/b&gt; c</p>\n"},
        {"HTML block stands between the elements, without <p>",
         "para\n\n<div class=\"x\">\n*not emphasis*\n</div>\n\nafter\n",
         "<p>para</p>\n&lt;div class=\"x\"&gt;\n*not emphasis*\n&lt;/div&gt;\n<p>after</p>\n"},
        {"script block", "<script>alert(1)</script>\n", "&lt;script&gt;alert(1)&lt;/script&gt;\n"},
        {"comment", "x <!-- hidden --> y\n", "<p>x &lt;!-- hidden --&gt; y</p>\n"},
        {"HTML block text follows a code block directly: it has no start tag", "```\nx\n```\n<hr>\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">x\n</span></code></pre>&lt;hr&gt;\n"},
        {"HTML block text right after the list item's start tag", "- <div>\n", "<ul>\n<li>&lt;div&gt;\n</li>\n</ul>\n"},
    });
}

// Links whose scheme is javascript, vbscript, file or data are emptied, whatever the scheme's case
// and in autolinks too. Images keep raster data URLs but lose SVG ones. Other targets are
// percent-encoded (space becomes %20, non-ASCII goes as UTF-8 bytes) and attribute-escaped, with &
// becoming &amp; and ' becoming &#x27;. Image alt text loses its markup, and the line break in it
// becomes a space.
TEST(MarkdownRender, LinkAndImageTargets) {
    expect_renders({
        {"javascript link emptied", "[a](javascript:alert(1))\n", "<p><a href=\"\">a</a></p>\n"},
        {"scheme case ignored", "[a](JavaScript:alert(1))\n", "<p><a href=\"\">a</a></p>\n"},
        {"vbscript", "[a](vbscript:msgbox)\n", "<p><a href=\"\">a</a></p>\n"},
        {"file", "[a](file:///etc/passwd)\n", "<p><a href=\"\">a</a></p>\n"},
        {"data link", "[a](data:text/html,<b>x</b>)\n", "<p><a href=\"\">a</a></p>\n"},
        {"autolink", "<javascript:alert(1)>\n", "<p><a href=\"\">javascript:alert(1)</a></p>\n"},
        {"raster data image kept", "![x](data:image/png;base64,AAAA)\n",
         "<p><img src=\"data:image/png;base64,AAAA\" alt=\"x\" /></p>\n"},
        {"svg data image emptied", "![x](data:image/svg+xml;base64,AAAA)\n", "<p><img src=\"\" alt=\"x\" /></p>\n"},
        {"javascript image emptied", "![x](javascript:alert(1))\n", "<p><img src=\"\" alt=\"x\" /></p>\n"},
        {"attachment image unchanged", "![shot](_attachements/shot-1.png)\n",
         "<p><img src=\"_attachements/shot-1.png\" alt=\"shot\" /></p>\n"},
        {"ordinary link, href escaped", "[a](<https://x.org/a b?q=1&r='2'>)\n",
         "<p><a href=\"https://x.org/a%20b?q=1&amp;r=&#x27;2&#x27;\">a</a></p>\n"},
        {"non-ASCII percent-encoded", "[a](/\xC3\xA9)\n", "<p><a href=\"/%C3%A9\">a</a></p>\n"},
        {"title escaped", "[a](/u \"say \\\"<hi>\\\"\")\n",
         "<p><a href=\"/u\" title=\"say &quot;&lt;hi&gt;&quot;\">a</a></p>\n"},
        {"image alt is plain text, title kept", "![a *b* `c`\nd](/x.png \"T\")\n",
         "<p><img src=\"/x.png\" alt=\"a b c d\" title=\"T\" /></p>\n"},
    });
}

// Definitions are written after the body. They are numbered by first reference, then unreferenced
// ones follow in document order, including those nested in a block quote.
TEST(MarkdownRender, Footnotes) {
    // References match labels regardless of case, but href and id use the definition's label as
    // written. A second definition of the same label stays separate under its own spelling. If the
    // text ends inside an open code block, no line feed follows </pre> and unreferenced
    // definitions are dropped. The invalid-byte input is split after "\xFF" so that "5" is not
    // read as another hex digit, and its length of 6 is given explicitly.
    expect_renders({
        {"numbered by first reference; repeated reference keeps its number; unused ones after them; undefined "
         "left as text",
         "b[^b] a[^a] b again[^b] none[^x]\n\n[^a]: Note A.\n[^c]: Unused.\n[^b]: Note B.\n",
         "<p>b<sup class=\"footnote-reference\"><a href=\"#b\">1</a></sup>"
         " a<sup class=\"footnote-reference\"><a href=\"#a\">2</a></sup>"
         " b again<sup class=\"footnote-reference\"><a href=\"#b\">1</a></sup> none[^x]</p>\n"
         "<div class=\"footnote-definition\" id=\"b\"><sup class=\"footnote-definition-label\">1</sup>\n"
         "<p>Note B.</p>\n</div>\n"
         "<div class=\"footnote-definition\" id=\"a\"><sup class=\"footnote-definition-label\">2</sup>\n"
         "<p>Note A.</p>\n</div>\n"
         "<div class=\"footnote-definition\" id=\"c\"><sup class=\"footnote-definition-label\">3</sup>\n"
         "<p>Unused.</p>\n</div>\n"},
        {"only unreferenced definitions, in the order written", "text\n\n[^z]: Z.\n\n[^y]: Y.\n",
         "<p>text</p>\n"
         "<div class=\"footnote-definition\" id=\"z\"><sup class=\"footnote-definition-label\">1</sup>\n"
         "<p>Z.</p>\n</div>\n"
         "<div class=\"footnote-definition\" id=\"y\"><sup class=\"footnote-definition-label\">2</sup>\n"
         "<p>Y.</p>\n</div>\n"},
        {"unreferenced definition inside a block quote appears with the others", "> q\n>\n> [^q]: In a quote.\n",
         "<blockquote>\n<p>q</p>\n</blockquote>\n"
         "<div class=\"footnote-definition\" id=\"q\"><sup class=\"footnote-definition-label\">1</sup>\n"
         "<p>In a quote.</p>\n</div>\n"},
        {"second definition of a label kept after the referenced ones, under the label as written",
         "x[^a]\n\n[^a]: First.\n[^A]: Second.\n",
         "<p>x<sup class=\"footnote-reference\"><a href=\"#a\">1</a></sup></p>\n"
         "<div class=\"footnote-definition\" id=\"a\"><sup class=\"footnote-definition-label\">1</sup>\n"
         "<p>First.</p>\n</div>\n"
         "<div class=\"footnote-definition\" id=\"A\"><sup class=\"footnote-definition-label\">2</sup>\n"
         "<p>Second.</p>\n</div>\n"},
        {"a repeated label inside code stays code as written", "x[^a]\n\n[^a]: First.\n\n```\n[^a]: code\n```\n",
         "<p>x<sup class=\"footnote-reference\"><a href=\"#a\">1</a></sup></p>\n"
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">[^a]: code\n</span></code></pre>\n"
         "<div class=\"footnote-definition\" id=\"a\"><sup class=\"footnote-definition-label\">1</sup>\n"
         "<p>First.</p>\n</div>\n"},
        {"text ending in an open code block: nothing is added to the code, unreferenced definitions are lost",
         "[^a]: x\n\n```\n[^a]: y\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">[^a]: y\n</span></code></pre>"},
        {"reference in other case links to the definition's label", "x[^Note]\n\n[^note]: Text.\n",
         "<p>x<sup class=\"footnote-reference\"><a href=\"#note\">1</a></sup></p>\n"
         "<div class=\"footnote-definition\" id=\"note\"><sup class=\"footnote-definition-label\">1</sup>\n"
         "<p>Text.</p>\n</div>\n"},
        {"label escaped in href and id", "x[^a\"<&]\n\n[^a\"<&]: T.\n",
         "<p>x<sup class=\"footnote-reference\"><a href=\"#a&quot;&lt;&amp;\">1</a></sup></p>\n"
         "<div class=\"footnote-definition\" id=\"a&quot;&lt;&amp;\">"
         "<sup class=\"footnote-definition-label\">1</sup>\n<p>T.</p>\n</div>\n"},
        // The library cuts the label of an unresolved reference that runs over a line break, here inside a
        // character, of the input's U+FFFD or of valid text.
        {"unresolved reference over a line break, after invalid bytes", std::string("[^\n\xFF" "5]", 6),
         "<p>[^\n\xEF\xBF\xBD]</p>\n"},
        {"unresolved reference over a line break, in valid text", "x[^a\n\xC3\xA9\xC3\xA9\xC3\xA9]\n",
         "<p>x[^a\n\xEF\xBF\xBD]</p>\n"},
        {"definition with several blocks", "x[^n]\n\n[^n]: One.\n\n    ```\n    two\n    ```\n",
         "<p>x<sup class=\"footnote-reference\"><a href=\"#n\">1</a></sup></p>\n"
         "<div class=\"footnote-definition\" id=\"n\"><sup class=\"footnote-definition-label\">1</sup>\n"
         "<p>One.</p>\n<pre><code class=\"code\"><span class=\"hl-text hl-plain\">two\n</span></code></pre></div>\n"},
    });
}

// A task item starts with a disabled checkbox, followed by a line feed and then the text or the
// first <p>.
TEST(MarkdownRender, TaskItems) {
    // Both [x] and [X] add checked="". An ordered list keeps its start number, and an item without
    // a box renders as usual.
    expect_renders({
        {"tight list: checkbox, line feed, text", "- [ ] todo\n- [x] done\n",
         "<ul>\n<li><input type=\"checkbox\" disabled=\"\" />\ntodo</li>\n"
         "<li><input type=\"checkbox\" disabled=\"\" checked=\"\" />\ndone</li>\n</ul>\n"},
        {"loose list: checkbox before the first <p>", "- [ ] a\n\n- [X] b\n",
         "<ul>\n<li><input type=\"checkbox\" disabled=\"\" />\n<p>a</p>\n</li>\n"
         "<li><input type=\"checkbox\" disabled=\"\" checked=\"\" />\n<p>b</p>\n</li>\n</ul>\n"},
        {"ordered list with start and an ordinary item", "3. [x] a\n4. b\n",
         "<ol start=\"3\">\n<li><input type=\"checkbox\" disabled=\"\" checked=\"\" />\na</li>\n"
         "<li>b</li>\n</ol>\n"},
    });
}

// Column alignment becomes an inline text-align style, and a column without a colon gets no style.
TEST(MarkdownRender, TablesAndStrikethrough) {
    // A table with only a header still writes an empty tbody. A short row is padded with empty
    // cells. A non-blank line right after a table becomes a padded row of its own, as "after"
    // shows.
    expect_renders({
        {"aligned columns", "| l | c | r | n |\n|:--|:-:|--:|---|\n| 1 | *2* | 3 | 4 |\n",
         "<table>\n<thead>\n<tr>\n<th style=\"text-align: left\">l</th>\n<th style=\"text-align: center\">c</th>\n"
         "<th style=\"text-align: right\">r</th>\n<th>n</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
         "<td style=\"text-align: left\">1</td>\n<td style=\"text-align: center\"><em>2</em></td>\n"
         "<td style=\"text-align: right\">3</td>\n<td>4</td>\n</tr>\n</tbody>\n</table>\n"},
        {"header only: an empty tbody", "| a |\n|:-:|\n",
         "<table>\n<thead>\n<tr>\n<th style=\"text-align: center\">a</th>\n</tr>\n</thead>\n<tbody>\n</tbody>\n"
         "</table>\n"},
        {"header only, then a paragraph", "| a |\n|---|\n\nafter\n",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n</tbody>\n</table>\n<p>after</p>\n"},
        {"short row padded", "| a | b |\n|---|---|\n| c |\nafter\n",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>c</td>\n"
         "<td></td>\n</tr>\n<tr>\n<td>after</td>\n<td></td>\n</tr>\n</tbody>\n</table>\n"},
        {"strikethrough", "~~gone~~ and ~one~\n", "<p><del>gone</del> and <del>one</del></p>\n"},
    });
}

// Every body row is padded to the header's width: 2000 columns over 5000 short lines would be ten million
// cells (gigabytes) from 18 KB. Such a text is read without tables and stays the size of its text.
TEST(MarkdownRender, TablesThatWouldBlowUpAreReadAsText) {
    // prefix puts every line inside a block quote, row is each body line's content, and line_end
    // covers CR and CR LF line endings.
    struct Variant {
        const char* name;
        const char* prefix;
        const char* row;
        const char* line_end;
    };
    // "|-" rows look like delimiter rows and must still count as ordinary body rows for the bound.
    const Variant variants[] = {{"plain", "", "x", "\n"},
                                {"rows that look like delimiter rows", "", "|-", "\n"},
                                {"in a block quote", "> ", "x", "\n"},
                                {"CR line endings", "", "x", "\r"},
                                {"CR LF line endings", "", "x", "\r\n"}};
    for (const Variant& v : variants) {
        std::string markdown = v.prefix;
        // Header of 2000 "|a" cells closed by "|", then a delimiter row of the same width.
        for (int c = 0; c < 2000; ++c) markdown += "|a";
        markdown = markdown + "|" + v.line_end + v.prefix;
        for (int c = 0; c < 2000; ++c) markdown += "|-";
        markdown = markdown + "|" + v.line_end;
        // 5000 rows of one cell each. Padding them to 2000 columns would make 2000 × 5000 =
        // 10,000,000 cells.
        for (int r = 0; r < 5000; ++r) markdown = markdown + v.prefix + v.row + v.line_end;
        const std::string html = markdown_to_html(markdown);
        // Both checks must hold: no <table> at all, and output under twice the input size, which
        // any padding would exceed many times over.
        EXPECT_EQ(html.find("<table>"), std::string::npos) << v.name;
        EXPECT_LT(html.size(), 2 * markdown.size()) << v.name;
    }
    // A row's cells are collected in quadratic time: 60,000 cells in one row would take many seconds.
    EXPECT_EQ(markdown_to_html("|a|\n|-|\n" + std::string(60000, '|') + "\n"),
              "<p>|a|\n|-|\n" + std::string(60000, '|') + "</p>\n");
    // A large table written out in full is no blow-up.
    std::string table = "| a | b |\n|---|:-:|\n";
    // 20,000 full two-column rows need no padding and must still render as a table, so limiting
    // the row count alone would fail this check.
    for (int r = 0; r < 20000; ++r) table += "| x | y |\n";
    const std::string html = markdown_to_html(table);
    EXPECT_TRUE(html.starts_with("<table>")) << html.substr(0, 100);
    // Checks that the header's center alignment reaches the body cells.
    EXPECT_NE(html.find("<td style=\"text-align: center\">y</td>"), std::string::npos);
}

// Counts non-overlapping matches, because each search resumes past the whole previous match:
// "aaaa" with "aa" gives 2.
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Every node the parser appends walks all its ancestors, so thousands of nested containers around many inline
// nodes took seconds. Past about fifty levels the rest of such a line is paragraph text, shown as written.
TEST(MarkdownRender, NestingPastTheBoundIsReadAsText) {
    // containers is how many times tag should appear in the output. Closing tags contain "/", so
    // they do not match it.
    struct Case {
        const char* name;
        std::string marker;
        std::size_t containers;  // what stays of the nesting
        const char* tag;
        std::string shown;  // the escaped markers, as the paragraph shows them
    } cases[] = {
        {"block quotes", ">", 100, "<blockquote>", "&gt;"},
        {"block quotes with blanks", "> ", 50, "<blockquote>", "&gt; "},
        {"list items", "- ", 33, "<li>", "- "},
        {"ordered list items", "1. ", 33, "<li>", "1. "},
    };
    for (const Case& c : cases) {
        std::string markdown;
        // 5000 markers and then 5000 '<' on one line, so the innermost paragraph holds many inline
        // nodes. Each '<' must come out once as &lt;, 5000 in all.
        for (int i = 0; i < 5000; ++i) markdown += c.marker;
        markdown += std::string(5000, '<') + "\n";
        const std::string html = markdown_to_html(markdown);
        EXPECT_EQ(count(html, c.tag), c.containers) << c.name;
        EXPECT_EQ(count(html, "&lt;"), 5000u) << c.name;
        std::string shown;
        // Markers past the bound appear as paragraph text just before the first &lt;. For block
        // quotes that is 5000 − 100 = 4900 "&gt;".
        for (std::size_t i = c.containers; i < 5000; ++i) shown += c.shown;
        EXPECT_NE(html.find(shown + "&lt;"), std::string::npos) << c.name;
    }
    std::string rule;
    for (int i = 0; i < 100; ++i) rule += "- ";
    // A hundred spaced dashes form a thematic break, not a hundred nested items, and the bound
    // must leave them one.
    EXPECT_EQ(markdown_to_html(rule + "\n"), "<hr />\n") << "a long rule of spaced dashes stays a rule";
    std::string nested = "> > > > > > > > > > - - - - - - - - - - x\n";
    // Ten quotes and ten list markers make twenty levels, under the bound, so all ten items
    // remain.
    EXPECT_EQ(count(markdown_to_html(nested), "<li>"), 10u) << "real nesting is untouched";
}

// The inline parser looks for the end of each unclosed "<?" (and the like) up to the end of the paragraph, and
// each link walks the emphasis delimiters before it: paragraphs built for that are parsed with them escaped.
TEST(MarkdownRender, ParagraphsPastTheInlineBoundShowTheirText) {
    // shown is what one unit becomes once the paragraph is past the bound.
    struct Case {
        const char* name;
        std::string unit;  // repeated 20,000 times
        std::string shown;
    } cases[] = {
        {"unclosed processing instructions", "a <?\n", "a &lt;?\n"},
        {"unclosed CDATA sections", "a <![CDATA[\n", "a &lt;![CDATA[\n"},
        {"unclosed declarations", "a <!X\n", "a &lt;!X\n"},
        {"emphasis and links: the links stay", "*a* [l](u) ", "*a* <a href=\"u\">l</a> "},
        {"already escaped stays as written", "\\*a\\* [l](u) _b_ ", "*a* <a href=\"u\">l</a> _b_ "},
    };
    for (const Case& c : cases) {
        std::string markdown;
        std::string shown;
        for (int i = 0; i < 20000; ++i) {
            markdown += c.unit;
            shown += c.shown;
        }
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\n')) shown.pop_back();
        // The "<?"-style openers show as escaped text. Emphasis markers stay literal, but links
        // still render. Backslash-escaped stars end up the same as the unescaped ones in the case
        // above.
        EXPECT_EQ(markdown_to_html(markdown), "<p>" + shown + "</p>\n") << c.name;
    }
    // A short paragraph stays under the bound, so its emphasis renders; "<?x" is text anyway
    // because raw HTML is escaped.
    expect_renders({{"a short paragraph keeps its markup", "*a* [l](u) <?x\n", "<p><em>a</em> <a href=\"u\">l</a> &lt;?x</p>\n"}});
}

// Covers empty input giving empty output, quotes left unescaped in text, and no autolinks or smart
// punctuation.
TEST(MarkdownRender, TextAndLayout) {
    // The invalid-input string is given length 6 because the char* form would stop at the NUL. It
    // is split after "\xFF" because 'b' would be read as a hex digit. Two trailing spaces make a
    // <br />.
    expect_renders({
        {"empty text", "", ""},
        {"text escaping leaves quotes alone", "a & b < c > d \"e\" 'f'\n",
         "<p>a &amp; b &lt; c &gt; d \"e\" 'f'</p>\n"},
        {"invalid UTF-8 and NUL become U+FFFD",
         std::string("a\xFF"
                     "b\0c\n",
                     6),
         "<p>a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c</p>\n"},
        {"no autolinks, no smart punctuation", "see www.example.com -- \"q\"\n",
         "<p>see www.example.com -- \"q\"</p>\n"},
        {"blocks", "# T\n\n> q\n\n---\n\n1. a\n2. b\n\nx  \ny\n",
         "<h1>T</h1>\n<blockquote>\n<p>q</p>\n</blockquote>\n<hr />\n<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"
         "<p>x<br />\ny</p>\n"},
        {"nested tight list", "- a\n  - b\n", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
    });
}

// The parse tree of a rendering lives in one arena: blocks past its chunk size, buffers that keep growing and
// the many small records the inline parser drops and takes again must all come back whole.
TEST(MarkdownRender, LargeTextsRenderWhole) {
    // Emphasis and links stay in separate paragraphs: mixed in one, the library takes quadratic time.
    std::string emphasis;
    // The expected HTML is built in step with the input. Items are joined by single spaces, with
    // none after the last, since the trailing space is dropped.
    std::string emphasis_html = "<p>";
    for (int i = 0; i < 50000; ++i) {
        emphasis += "*a" + std::to_string(i) + "* ";
        emphasis_html += "<em>a" + std::to_string(i) + "</em>" + (i + 1 < 50000 ? " " : "");
    }
    // A blank line splits emphasis and links into separate paragraphs, so the expected text closes
    // one <p> and opens the next. The cases add the final "</p>\n".
    emphasis += "\n\n";
    emphasis_html += "</p>\n<p>";
    for (int i = 0; i < 50000; ++i) {
        emphasis += "[l" + std::to_string(i) + "](u) ";
        emphasis_html += "<a href=\"u\">l" + std::to_string(i) + "</a>" + (i + 1 < 50000 ? " " : "");
    }
    std::string lines;
    // 100,000 lines, each with a '<' that must come out as &lt;, so the code block's buffer keeps
    // growing.
    for (int i = 0; i < 100000; ++i) lines += "x" + std::to_string(i) + " < y\n";
    std::string escaped_lines;
    for (int i = 0; i < 100000; ++i) escaped_lines += "x" + std::to_string(i) + " &lt; y\n";
    // One 300,000-character word gives a single text node larger than an arena chunk.
    const std::string word(300000, 'a');
    // The combined case expects a line feed between </pre> and the following <p>, as in
    // CodeBlocks.
    expect_renders({
        {"one text node larger than an arena chunk", word + "\n", "<p>" + word + "</p>\n"},
        {"a code block that grows line by line", "```\n" + lines + "```\n",
         "<pre><code class=\"code\"><span class=\"hl-text hl-plain\">" + escaped_lines + "</span></code></pre>"},
        {"tens of thousands of emphasis and link delimiters", emphasis + "\n", emphasis_html + "</p>\n"},
        {"all three in one text", word + "\n\n```\n" + lines + "```\n\n" + emphasis + "\n",
         "<p>" + word + "</p>\n<pre><code class=\"code\"><span class=\"hl-text hl-plain\">" + escaped_lines +
             "</span></code></pre>\n" + emphasis_html + "</p>\n"},
    });
}

// Parsing shares a global character table inside the library, and the syntax library and each grammar
// are made ready on first use. Threads that all start with the first renders of the process must agree
// with a single-threaded render.
TEST(MarkdownRender, ManyThreadsRenderTheSameAsOne) {
    // Each of the 20 parts uses headings, strikethrough, emphasis, a footnote, an aligned table,
    // task items, raw HTML and python, c, json and txt fences. This makes the threads reach every
    // lazily prepared grammar together, and n keeps the parts distinct.
    std::string markdown;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        markdown += "# Part " + n + "\n\n~~old~~ *new* text[^n" + n + "]\n\n";
        markdown += "| a | b |\n|:-:|--:|\n| ~x~ | y |\n\n- [x] done\n- [ ] open\n\n";
        markdown += "```python\ndef f(x):\n    return x < " + n + "\n```\n\n```c\nint x = " + n + ";\n```\n\n";
        markdown += "```json\n{\"a\": [" + n + "]}\n```\n\n```txt\ncode <" + n + ">\n```\n\n<span>raw</span>\n\n";
        markdown += "[^n" + n + "]: Note " + n + ".\n\n";
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    // Each thread blocks in arrive_and_wait until all eight have arrived, so their first renders
    // overlap, which is when first-use setup runs.
    std::latch start(kThreads);
    // Each thread writes only its own vector, so the threads need no lock.
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures markdown, start and results by reference, and t by value, since the loop
        // variable changes.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) results[t].push_back(markdown_to_html(markdown));
        });
    }
    // Joining before any read makes every thread's writes visible here; the reference render runs
    // only after that.
    for (auto& thread : threads) thread.join();

    const std::string expected = markdown_to_html(markdown);
    // These ASSERTs make sure the reference actually contains strikethrough, a table and Python
    // highlighting, so equal outputs cannot all lack them alike.
    ASSERT_NE(expected.find("<del>old</del>"), std::string::npos);
    ASSERT_NE(expected.find("<table>"), std::string::npos);
    ASSERT_NE(expected.find("<span class=\"hl-source hl-python\">"), std::string::npos);
    // Compares 8 × 10 = 80 renders with the reference, naming the thread and round on a mismatch.
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) EXPECT_EQ(results[t][r], expected) << "thread " << t << " round " << r;
}

}  // namespace
}  // namespace tavelo
