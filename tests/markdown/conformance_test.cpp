// The CommonMark conformance examples and the GFM extension examples, compared after the runner's HTML
// normalisation. Our writer differs from the reference writers on purpose in a few forms; in_reference_form
// puts those back before comparing, so that every other difference fails.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "html_normalize.h"
#include "markdown/render.h"
#include "spec_examples.h"
#include "test_support/temp_dir.h"

namespace tavelo {
namespace {

using test_support::normalize_html;
using test_support::SpecExample;

std::filesystem::path source_dir() {
    const char* dir = std::getenv("TAVELO_SOURCE_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// Our forms, turned back into the reference writers' forms:
// - a code block's class is "code" or "code language-{whole info string}" where the reference writes no
//   class or "language-{first word}", and its code is wrapped in highlighting spans;
// - an aligned table cell carries style="text-align: ..." where the GFM reference writes align="...";
// - a double quote in text stays as it is where the reference writes "&quot;" (the runner's normalisation
//   keeps that difference).
std::string in_reference_form(std::string_view ours) {
    std::string out;
    bool in_code_block = false;
    for (std::size_t i = 0; i < ours.size();) {
        if (ours[i] != '<') {
            if (ours[i] == '"')
                out += "&quot;";
            else
                out += ours[i];
            ++i;
            continue;
        }
        const std::size_t end = ours.find('>', i);
        if (end == std::string_view::npos) {
            out += ours.substr(i);
            break;
        }
        std::string tag(ours.substr(i, end + 1 - i));
        i = end + 1;
        if (tag.starts_with("<code class=\"") && out.ends_with("<pre>")) {
            const std::string_view value = std::string_view(tag).substr(13, tag.size() - 15);
            const std::string_view prefix = "code language-";
            if (value.starts_with(prefix)) {
                std::string_view first_word = value.substr(prefix.size());
                first_word = first_word.substr(0, first_word.find(' '));
                tag = "<code class=\"language-" + std::string(first_word) + "\">";
            } else {
                tag = "<code>";
            }
            in_code_block = true;
        } else if (in_code_block && (tag.starts_with("<span") || tag == "</span>")) {
            continue;
        } else if (tag == "</code>") {
            in_code_block = false;
        } else if (tag.starts_with("<th ") || tag.starts_with("<td ")) {
            for (std::string_view align : {"left", "center", "right"}) {
                const std::string style = " style=\"text-align: " + std::string(align) + "\"";
                if (const std::size_t at = tag.find(style); at != std::string::npos)
                    tag.replace(at, style.size(), " align=\"" + std::string(align) + "\"");
            }
        }
        out += tag;
    }
    return out;
}

struct Parsed {
    cmark_parser* parser;
    cmark_node* root;
    Parsed(std::string_view markdown) {
        cmark_gfm_core_extensions_ensure_registered();
        parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
        for (const char* name : {"table", "strikethrough", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, markdown.data(), markdown.size());
        root = cmark_parser_finish(parser);
    }
    ~Parsed() {
        cmark_node_free(root);
        cmark_parser_free(parser);
    }
    template <class F>
    void each_node(F f) {
        cmark_iter* iter = cmark_iter_new(root);
        while (cmark_iter_next(iter) != CMARK_EVENT_DONE) f(cmark_iter_get_node(iter));
        cmark_iter_free(iter);
    }
};

bool is_raw_html(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE;
}

bool holds_raw_html(std::string_view markdown) {
    bool found = false;
    Parsed(markdown).each_node([&](cmark_node* node) { found = found || is_raw_html(node); });
    return found;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// What the library's own writer makes of the document once every piece of raw HTML has become its own
// text: the independent expectation for the examples that hold markup.
std::string library_html_with_markup_as_text(std::string_view markdown) {
    Parsed parsed(markdown);
    parsed.each_node([](cmark_node* node) {
        if (is_raw_html(node)) cmark_node_set_literal(node, escaped(cmark_node_get_literal(node)).c_str());
    });
    char* html = cmark_render_html(parsed.root, CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES,
                                   cmark_parser_get_syntax_extensions(parsed.parser));
    std::string result(html);
    std::free(html);
    return result;
}

// The decompressed text, or empty with `error` set to the reason the file could not be read.
std::string gunzip_file(const std::filesystem::path& path, std::string& error) {
    std::string text;
    GError* failure = nullptr;
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInputStream* raw = g_file_read(file, nullptr, &failure);
    if (raw) {
        GZlibDecompressor* gzip = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
        GInputStream* in = g_converter_input_stream_new(G_INPUT_STREAM(raw), G_CONVERTER(gzip));
        char buffer[65536];
        gssize n;
        while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &failure)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        g_object_unref(in);
        g_object_unref(gzip);
        g_object_unref(raw);
    }
    g_object_unref(file);
    if (failure) {
        error = failure->message;
        g_error_free(failure);
        text.clear();
    }
    return text;
}

std::vector<SpecExample> load(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << "missing conformance file " << path << " (scripts/deps installs it)";
        return {};
    }
    return test_support::read_spec_examples(test_support::read_file(path));
}

std::string describe(const SpecExample& example, std::string_view expected, std::string_view actual) {
    return "example " + std::to_string(example.number) + " (" + example.section + ")\n--- markdown\n" +
           example.markdown + "--- expected (normalised)\n" + std::string(expected) + "\n--- actual (normalised)\n" +
           std::string(actual) + "\n";
}

// Compares every chosen example; `known` lists the examples that must differ, with the reason.
void check_examples(const std::vector<SpecExample>& examples, const std::map<int, std::string>& known,
                    bool (*chosen)(const SpecExample&)) {
    int compared = 0;
    std::set<int> differing;
    for (const SpecExample& example : examples) {
        if (!chosen(example) || holds_raw_html(example.markdown)) continue;
        ++compared;
        const std::string expected = normalize_html(example.html);
        const std::string actual = normalize_html(in_reference_form(markdown_to_html(example.markdown)));
        if (expected == actual) continue;
        differing.insert(example.number);
        if (!known.contains(example.number)) ADD_FAILURE() << describe(example, expected, actual);
    }
    for (const auto& [number, reason] : known)
        EXPECT_TRUE(differing.contains(number))
            << "example " << number << " now matches; take it off the list (" << reason << ")";
    EXPECT_GT(compared, 0);
}

// Rule changes of the CommonMark corpus after the 0.29 rules that the parser follows. (Example 171, the
// "textarea" HTML block of 0.30, holds markup either way and is checked with the markup examples.)
const std::map<int, std::string> kCommonMarkRuleChanges = {
    {28, "0.30: a numeric character reference has at most 7 digits, so \"&#87654321;\" is text"},
    {354, "0.31: Unicode symbols such as \"$\" and \"\u00a3\" count as punctuation for emphasis flanking"},
    {625, "0.31: an HTML comment may contain \"--\"; the parser sees text (and we would escape it anyway)"},
    {626, "0.31: \"<!-->\" and \"<!--->\" are HTML comments; the parser sees text"},
};

TEST(MarkdownConformance, CommonMarkExamplesWithoutMarkupMatchTheCorpus) {
    const auto examples = load(source_dir() / "node_modules/commonmark-spec/spec.txt");
    ASSERT_GT(examples.size(), 600u);
    check_examples(examples, kCommonMarkRuleChanges, [](const SpecExample&) { return true; });
}

// Raw HTML never reaches the page: each example with markup must equal the library's writer on the same
// document with the markup turned into text. Returns how many examples were compared.
int check_markup_examples(const std::vector<SpecExample>& examples, bool (*chosen)(const SpecExample&)) {
    int compared = 0;
    for (const SpecExample& example : examples) {
        if (!chosen(example) || !holds_raw_html(example.markdown)) continue;
        ++compared;
        const std::string expected = normalize_html(library_html_with_markup_as_text(example.markdown));
        const std::string actual = normalize_html(in_reference_form(markdown_to_html(example.markdown)));
        EXPECT_EQ(expected, actual) << describe(example, expected, actual);
    }
    return compared;
}

TEST(MarkdownConformance, CommonMarkExamplesWithMarkupShowItAsText) {
    const auto examples = load(source_dir() / "node_modules/commonmark-spec/spec.txt");
    EXPECT_GT(check_markup_examples(examples, [](const SpecExample&) { return true; }), 50);
}

// Only the examples of the extensions we switch on; the file's autolink and tagfilter examples expect
// extensions that stay off, and its core examples are the older rules of the corpus above.
bool is_enabled_extension(const SpecExample& example) {
    // The task-list examples are tagged "disabled" in that file.
    return example.extension == "table" || example.extension == "strikethrough" || example.extension == "disabled";
}

// Where our forms differ from the corpus on purpose.
const std::map<int, std::string> kGfmDifferences = {
    {205, "a table of a header row alone gets an empty tbody"},
};

TEST(MarkdownConformance, GfmTablesStrikethroughAndTaskListsMatchTheCorpus) {
    // Debian's cmark-gfm package ships the GFM spec, compressed.
    const std::filesystem::path path = "/usr/share/doc/cmark-gfm/spec.txt.gz";
    std::string error;
    const std::string text = gunzip_file(path, error);
    ASSERT_TRUE(error.empty()) << "cannot read " << path << ": " << error << " (scripts/deps installs cmark-gfm)";
    const auto examples = test_support::read_spec_examples(text);
    for (std::string_view extension : {"table", "strikethrough", "disabled"})
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const SpecExample& e) {
            return e.extension == extension;
        })) << extension;
    check_examples(examples, kGfmDifferences, is_enabled_extension);
    check_markup_examples(examples, is_enabled_extension);
}

}  // namespace
}  // namespace tavelo
