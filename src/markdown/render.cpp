// Markdown to HTML: cmark-gfm parses into a tree held in a per-rendering arena, and our writer turns the tree
// into the preview's HTML.

#include "markdown/render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <mutex>
#include <string>

#include "markdown/arena.h"
#include "markdown/footnote_keeping.h"
#include "markdown/html_writer.h"
#include "markdown/inline_bound.h"
#include "markdown/nesting_bound.h"
#include "markdown/table_bound.h"

namespace tavelo {
namespace {

constexpr int kParseOptions = CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;

struct Extensions {
    cmark_syntax_extension* table;
    cmark_syntax_extension* strikethrough;
    cmark_syntax_extension* tasklist;
};

const Extensions& extensions() {
    static const Extensions found = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return Extensions{cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
                          cmark_find_syntax_extension("tasklist")};
    }();
    return found;
}

// Each parse with extensions flips entries of a process-global character table, so two parses at once
// corrupt each other (strikethrough and tables get lost). Walking separate trees needs no lock.
std::mutex parse_mutex;

// The tree lives in the current arena; it is never freed node by node.
cmark_node* parse(std::string_view markdown) {
    const Extensions& ext = extensions();
    // A text built to blow tables up is read without them: its table rows then show as their plain text.
    const bool tables = !markdown::tables_may_blow_up(markdown);
    std::lock_guard lock(parse_mutex);
    cmark_parser* parser = cmark_parser_new_with_mem(kParseOptions, markdown::arena_allocator());
    for (cmark_syntax_extension* e : {tables ? ext.table : nullptr, ext.strikethrough, ext.tasklist})
        if (e) cmark_parser_attach_syntax_extension(parser, e);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return root;
}

}  // namespace

std::string markdown_to_html(std::string_view markdown) {
    std::string shallow;
    std::string bounded;
    const std::string_view text = markdown::bound_inline_work(markdown::bound_nesting(markdown, shallow), bounded);
    markdown::ArenaScope scope;
    cmark_node* root = parse(text);
    if (!root) return {};
    // The parser drops a definition that nothing references and the second of two with one label. When it has,
    // the text is parsed again with every label referenced and repeated ones renamed, then without renaming (a
    // renamed one was in code); when a code or HTML block left open at the end swallows the references, the first
    // tree stays, without those definitions.
    if (markdown::PreparedText prepared = markdown::with_every_definition_referenced(text, true);
        !prepared.text.empty() && !markdown::keeps_every_definition(root, prepared)) {
        for (bool renaming = true;; renaming = false) {
            cmark_node* again = parse(prepared.text);
            const auto appended =
                again ? markdown::remove_appended_references(again, prepared) : markdown::Appended::swallowed;
            if (appended == markdown::Appended::removed) root = again;
            if (appended != markdown::Appended::misplaced || !renaming) break;
            prepared = markdown::with_every_definition_referenced(text, false);
        }
    }
    return markdown::write_html(root, markdown.size(), extensions().tasklist);
}

}  // namespace tavelo
