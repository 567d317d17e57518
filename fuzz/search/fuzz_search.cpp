// Feeds arbitrary queries and bodies to the parser, the search and the snippet builder. Besides not
// crashing, every snippet must be valid UTF-8, hold well-formed non-nested marks, and read back as the
// body text of its window once the marks are dropped and the entities decoded. The body is also read as a
// whole note, front matter and all: a note that the search finds must pass the raw-text prefilter.
//
// Input: the query, a zero byte, then the body (no zero byte: the whole input is the query and the body).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/text.h"
#include "markdown/note_text.h"
#include "search/prefilter.h"
#include "search/search.h"
#include "vault/listing.h"

using namespace tavelo;

namespace {

constexpr std::string_view ellipsis = "\u2026";

[[noreturn]] void fail_check(const char* what, std::string_view snippet) {
    std::fprintf(stderr, "%s: [%.*s]\n", what, static_cast<int>(snippet.size()), snippet.data());
    std::abort();
}

// Drops the marks (checking that they alternate and never nest) and decodes the three entities. The
// marked texts are collected, to be compared with the needle.
std::string read_back(std::string_view snippet, std::vector<std::string>* marked) {
    std::string plain;
    bool inside = false;
    std::size_t mark_start = 0;
    std::size_t i = 0;
    while (i < snippet.size()) {
        const std::string_view rest = snippet.substr(i);
        if (rest.starts_with("<mark>")) {
            if (inside) fail_check("nested mark", snippet);
            inside = true;
            mark_start = plain.size();
            i += 6;
        } else if (rest.starts_with("</mark>")) {
            if (!inside) fail_check("unopened mark", snippet);
            inside = false;
            if (marked) marked->push_back(plain.substr(mark_start));
            i += 7;
        } else if (rest.starts_with("&amp;")) {
            plain += '&';
            i += 5;
        } else if (rest.starts_with("&lt;")) {
            plain += '<';
            i += 4;
        } else if (rest.starts_with("&gt;")) {
            plain += '>';
            i += 4;
        } else if (rest[0] == '<' || rest[0] == '>' || rest[0] == '&' || rest[0] == '\n') {
            fail_check("unescaped character", snippet);
        } else {
            plain += rest[0];
            ++i;
        }
    }
    if (inside) fail_check("unclosed mark", snippet);
    return plain;
}

std::string blank_line_feeds(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// True when `plain` is the window [start, start + size) of `body` with the ellipses that window calls
// for, for some window start that the match at `pos` allows.
bool is_window_of(std::string_view body, std::string_view plain, std::size_t pos, std::size_t needle_size) {
    for (int lead = 0; lead < 2; ++lead) {
        for (int trail = 0; trail < 2; ++trail) {
            std::string_view text = plain;
            if (lead) {
                if (!text.starts_with(ellipsis)) continue;
                text.remove_prefix(ellipsis.size());
            }
            if (trail) {
                if (!text.ends_with(ellipsis)) continue;
                text.remove_suffix(ellipsis.size());
            }
            // The start lies at most 70 bytes before the match, widened back by at most 3 bytes.
            const std::size_t lowest = pos > 73 ? pos - 73 : 0;
            for (std::size_t start = lowest; start <= pos; ++start) {
                if ((start > 0) != (lead == 1)) continue;
                if (start + text.size() > body.size()) continue;
                if ((start + text.size() < body.size()) != (trail == 1)) continue;
                if (start + text.size() < pos + needle_size) continue;
                if (body.substr(start, text.size()) == text) return true;
            }
        }
    }
    return false;
}

void check_prefilter(std::string_view query, const SearchQuery& parsed, std::string_view text) {
    if (!is_valid_utf8(text)) return;  // the scan never hands such a note on
    const std::filesystem::path root = "/vault";
    const std::filesystem::path path = "/vault/Fuzz/Café Note.md";
    NoteFront front = parse_note_front(text);
    NoteWithBody note{build_note_meta(root, path, front.frontmatter), std::string(text.substr(front.body_start))};
    if (index_search(index_build({std::move(note)}), query).empty()) return;
    if (!detail::RawPrefilter(parsed).may_match(root, path, text, ascii_lower(text)))
        fail_check("prefilter drops a note that matches", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view query = input.substr(0, split);
    const std::string_view raw_body = split == std::string_view::npos ? input : input.substr(split + 1);

    const SearchQuery parsed = parse_query(query);

    NoteWithBody item;
    item.meta.path = "Fuzz/Note.md";
    item.meta.name = "Note";
    item.meta.category = "Fuzz";
    item.meta.title = std::string(query.substr(0, 16));
    item.meta.tags = {std::string(raw_body.substr(0, 8))};
    item.body = std::string(raw_body);
    const std::vector<SearchDoc> index = index_build({item});
    const SearchDoc& doc = index.front();
    const std::string blanked = blank_line_feeds(doc.body);

    for (const SearchHit& hit : index_search(index, query)) {
        if (hit.score == 0) fail_check("score 0", hit.note.path);
        for (const std::string& snippet : hit.snippets) {
            if (!is_valid_utf8(snippet)) fail_check("invalid UTF-8", snippet);
            read_back(snippet, nullptr);
        }
    }
    (void)search_hits_to_json(index_search(index, query));
    check_prefilter(query, parsed, raw_body);

    std::vector<std::string_view> needles(parsed.terms.begin(), parsed.terms.end());
    needles.insert(needles.end(), parsed.phrases.begin(), parsed.phrases.end());
    for (std::string_view needle : needles) {
        const std::size_t pos = find_bytes(doc.body_lower, needle);
        if (pos == std::string::npos) continue;
        const std::string snippet = make_snippet(doc.body, doc.body_lower, needle, pos);
        if (!is_valid_utf8(snippet)) fail_check("invalid UTF-8", snippet);
        std::vector<std::string> marked;
        const std::string plain = read_back(snippet, &marked);
        if (marked.empty()) fail_check("first match not marked", snippet);
        for (const std::string& text : marked)
            if (ascii_lower(blank_line_feeds(std::string(needle))) != ascii_lower(text))
                fail_check("mark does not hold the needle", snippet);
        if (!is_window_of(blanked, plain, pos, needle.size())) fail_check("not the body's window", snippet);
    }
    return 0;
}
