// Render throughput on a mixed corpus (every CommonMark conformance example, repeated, plus generated
// note-sized documents, about 6 MB in all), next to the library's own parse-and-write on the same text
// in-process and the cmark-gfm command-line tool on the same text as a file (the tool cannot switch
// footnotes on, so it does slightly less work). The goal is at least 90% of the tool's bytes per second.
// Argument 0 is the mixed corpus, 1 the same without code blocks (no highlighting).

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "markdown/render.h"
#include "spec_examples.h"

namespace {

std::string note(int n, bool with_code) {
    const std::string i = std::to_string(n);
    std::string text = "# Meeting notes " + i +
                       "\n\nWe talked about **the plan** and *the budget*; see [the wiki](https://example.org/wiki/" +
                       i + ") and the ticket `T-" + i + "`.\nA second line with ~~old~~ text and a footnote[^a" + i +
                       "].\n\n";
    text += "## Tasks\n\n- [x] write the summary\n- [ ] send it\n- [ ] book the room for the 14th\n\n";
    text +=
        "| Item | Owner | Cost |\n|:-----|:-----:|-----:|\n| Hall | Ann | 120 |\n| Food | Bob | 80 |\n| Misc | Cy | 15 "
        "|\n\n";
    text += "> Quote from the last meeting, with a\n> second line.\n\n";
    if (with_code) text += "```python\ndef total(items):\n    return sum(i.cost for i in items)\n```\n\n";
    for (int p = 0; p < 6; ++p)
        text += "Paragraph " + std::to_string(p) +
                " of a longer note: some words, a number 42, an ![image](_attachements/img-" + i +
                ".png) and an autolink <https://example.org/" + std::to_string(p) +
                ">. Then more words to fill the\nline, "
                "and a little more text so that the paragraph has the size of an ordinary one.\n\n";
    text += "1. first\n2. second\n   - nested\n   - items\n3. third\n\n[^a" + i + "]: The footnote text.\n\n";
    return text;
}

bool holds_code_block(std::string_view markdown) {
    return markdown.find("```") != std::string_view::npos || markdown.find("~~~") != std::string_view::npos ||
           markdown.find("    ") != std::string_view::npos || markdown.find('\t') != std::string_view::npos;
}

// Corpus 0 is the mixed one; corpus 1 leaves out every code block, to show the parse and writer apart from
// the highlighting.
std::string make_corpus(bool with_code) {
    std::ifstream in(std::filesystem::path(TAVELO_SOURCE_DIR) / "node_modules/commonmark-spec/spec.txt");
    std::stringstream file;
    file << in.rdbuf();
    std::string examples;
    for (const auto& example : tavelo::test_support::read_spec_examples(file.str()))
        if (with_code || !holds_code_block(example.markdown)) examples += example.markdown + "\n\n";
    std::string all;
    for (int r = 0; r < 40; ++r) all += examples;
    for (int n = 0; n < 1200; ++n) all += note(n, with_code);
    return all;
}

const std::string& corpus(int64_t which) {
    static const std::string mixed = make_corpus(true);
    static const std::string without_code = make_corpus(false);
    return which == 0 ? mixed : without_code;
}

void BM_MarkdownToHtml(benchmark::State& state) {
    const std::string& text = corpus(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::markdown_to_html(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MarkdownToHtmlNote(benchmark::State& state) {
    const std::string text = note(7, true);
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::markdown_to_html(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LibraryParseAndWrite(benchmark::State& state) {
    const std::string& text = corpus(state.range(0));
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
        for (const char* name : {"table", "strikethrough", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, text.data(), text.size());
        cmark_node* root = cmark_parser_finish(parser);
        char* html = cmark_render_html(root, CMARK_OPT_FOOTNOTES, cmark_parser_get_syntax_extensions(parser));
        benchmark::DoNotOptimize(html);
        std::free(html);
        cmark_node_free(root);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CommandLineTool(benchmark::State& state) {
    const std::string& text = corpus(state.range(0));
    const auto path = std::filesystem::temp_directory_path() / "tavelo-bench-markdown.md";
    std::ofstream(path, std::ios::binary) << text;
    const std::string command =
        "cmark-gfm --validate-utf8 -e table -e strikethrough -e tasklist '" + path.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cmark-gfm did not run (scripts/deps installs it)");
            break;
        }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A wide table whose body rows are short: the parser pads every row to the header's width, so the writer meets
// as many cells as a large table from a few kilobytes of text.
void BM_MarkdownToHtmlWideTable(benchmark::State& state) {
    std::string text;
    for (int c = 0; c < state.range(0); ++c) text += "|a";
    text += "|\n";
    for (int c = 0; c < state.range(0); ++c) text += "|:-";
    text += "|\n";
    for (int r = 0; r < 200; ++r) text += "x\n";
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::markdown_to_html(text));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 200);  // cells
}

// Texts built to make the parser's work grow faster than the text: (case, size in KB). Each must stay well under a
// second at 1 MB.
std::string pathological(int64_t which, std::size_t size) {
    const auto repeat = [size](std::string_view unit, std::size_t share) {
        std::string text;
        while (text.size() + unit.size() <= size * share / 100) text += unit;
        return text;
    };
    switch (which) {
        case 0: return repeat(">", 50) + repeat("<", 50);             // nested block quotes, many text nodes
        case 1: return repeat("> ", 50) + "\n" + repeat("<", 50);     // the same with spaces, text on its own line
        case 2: return repeat("- ", 50) + repeat("<", 50);            // nested list items
        case 3: return repeat("1. ", 50) + repeat("*a* ", 50);        // nested ordered items, emphasis
        case 4: return repeat("a <?\n", 100);                         // processing instructions never closed
        case 5: return repeat("a <![CDATA[\n", 100);                  // CDATA sections never closed
        case 6: return repeat("*a* [l](u) ", 100);                    // emphasis and links in one paragraph
        case 7: return repeat("[", 50) + repeat("](u) *a* ", 50);     // nested brackets
        case 8: return repeat("<?", 100);                             // openers on one line
        default: return repeat("- x\n", 100);                        // an ordinary long list, for comparison
    }
}

void BM_MarkdownToHtmlPathological(benchmark::State& state) {
    const std::string text = pathological(state.range(0), static_cast<std::size_t>(state.range(1)) * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::markdown_to_html(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_MarkdownToHtml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryParseAndWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandLineTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkdownToHtmlNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkdownToHtmlWideTable)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownToHtmlPathological)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
