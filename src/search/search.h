#pragma once
// The in-memory search index over the vault's notes and the small query language that searches it.
// Nothing here locks: the caller owns the index and whatever mutex guards it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/note.h"
#include "vault/scan.h"

namespace tavelo {

// One note of the index. The lower-cased copies are ASCII-only, so every byte position found in one of them
// addresses the same byte of the original text.
struct SearchDoc {
    NoteMeta meta;
    std::string body;
    std::string body_lower;
    std::string title_lower;
    std::vector<std::string> tags_lower;
    std::string category_lower;
};

// A parsed query: each list in query order, every item ASCII-lower-cased and never empty.
struct SearchQuery {
    std::vector<std::string> terms;
    std::vector<std::string> phrases;
    std::vector<std::string> excluded;
    std::vector<std::string> tag_filters;
    std::vector<std::string> category_filters;
    std::vector<std::string> title_filters;

    bool operator==(const SearchQuery&) const = default;
};

struct SearchHit {
    NoteMeta note;
    std::uint32_t score = 0;
    std::vector<std::string> snippets;  // 0 to 3 HTML texts, matches wrapped in <mark>

    bool operator==(const SearchHit&) const = default;
};

// The most hits one search returns.
inline constexpr std::size_t max_search_hits = 100;

// Builds the index from notes in listing order (index_add for each, in order).
std::vector<SearchDoc> index_build(std::vector<NoteWithBody> items);
// Appends one document; paths are not checked for uniqueness (callers remove before they add).
void index_add(std::vector<SearchDoc>& index, NoteWithBody item);
// Removes every document whose path equals `path` byte for byte, keeping the order of the rest.
void index_remove(std::vector<SearchDoc>& index, std::string_view path);
// Parses, selects, scores and ranks; at most max_search_hits hits, best first. Never fails.
std::vector<SearchHit> index_search(const std::vector<SearchDoc>& docs, std::string_view query);
// A search that runs once, as a scan reads the notes, so that no index and no text need be kept: scan with
// `visitor()`, then `take(scan)` gives what index_search gives on the index built from the scan's listing,
// the listing's warnings included. Once per scan.
class SearchPass {
public:
    explicit SearchPass(std::string_view query);
    ~SearchPass();
    SearchPass(const SearchPass&) = delete;
    SearchPass& operator=(const SearchPass&) = delete;

    NoteVisitor visitor();
    std::vector<SearchHit> take(const NoteScan& scan);

private:
    static constexpr std::size_t no_match = static_cast<std::size_t>(-1);
    struct Found;
    struct ThreadState;
    struct State;
    std::unique_ptr<State> state_;
};

// index_search on the index built from the vault's listing, with the listing's warnings, reading the vault
// once and keeping neither index nor texts.
std::vector<SearchHit> search_vault(const std::filesystem::path& root, std::string_view query);

SearchQuery parse_query(std::string_view query);

// {"note", "score", "snippets"} in that order; callers dump it compact or pretty.
nlohmann::ordered_json search_hit_to_json(const SearchHit& hit);
// A snippet as plain text for a terminal or a language model: the marks replaced by `mark_start` and
// `mark_end`, then the entities decoded ("&amp;" last, so a note's own "&lt;" text stays text).
std::string snippet_as_text(std::string_view snippet, std::string_view mark_start, std::string_view mark_end);

// The hits as a pretty JSON array with two-space indentation ("[]" when empty).
std::string search_hits_to_json(const std::vector<SearchHit>& hits);

// Building blocks of the search, public for the tests, the fuzz target and the benchmark.

// Number of non-overlapping occurrences of a non-empty `needle`, found left to right.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle);
// Byte position of the first occurrence of a non-empty `needle` at or after `from`, or npos.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);
// The HTML snippet around the match of `needle` (lower-cased, non-empty) at byte `pos` of `body_lower`;
// the empty text when no such match stands there.
std::string make_snippet(std::string_view body, std::string_view body_lower, std::string_view needle,
                         std::size_t pos);

}  // namespace tavelo
