// The index as a plain list of documents, and the linear search over it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json_write.h"
#include "common/parallel.h"
#include "common/text.h"
#include "platform/platform.h"
#include "search/matcher.h"
#include "search/prefilter.h"
#include "search/search.h"
#include "vault/listing.h"

namespace tavelo {
namespace {

constexpr std::size_t max_snippets = 3;
constexpr std::uint32_t title_weight = 10;
constexpr std::uint32_t tag_weight = 6;
constexpr std::uint32_t category_weight = 4;
constexpr std::uint32_t body_weight = 1;

bool any_contains(const std::vector<std::string>& texts, std::string_view needle) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return detail::contains(text, needle); });
}

// The lower-cased texts one document is matched against, kept in an index or only for the moment.
struct DocText {
    std::string_view body_lower;
    std::string_view title_lower;
    const std::vector<std::string>& tags_lower;
    std::string_view category_lower;
};

DocText text_of(const SearchDoc& doc) { return {doc.body_lower, doc.title_lower, doc.tags_lower, doc.category_lower}; }

bool is_selected(const DocText& doc, const SearchQuery& query) {
    for (const std::string& word : query.excluded)
        if (detail::contains(doc.body_lower, word) || detail::contains(doc.title_lower, word) ||
            any_contains(doc.tags_lower, word))
            return false;
    for (const std::string& tag : query.tag_filters)
        if (!any_contains(doc.tags_lower, tag)) return false;
    for (const std::string& category : query.category_filters)
        if (!detail::contains(doc.category_lower, category)) return false;
    for (const std::string& title : query.title_filters)
        if (!detail::contains(doc.title_lower, title)) return false;
    return true;
}

// Where a snippet will come from; the snippets themselves are made only for the hits that survive the cap.
struct SnippetSource {
    std::uint32_t needle = 0;
    std::size_t pos = 0;
};

struct Candidate {
    std::size_t doc = 0;
    std::uint32_t score = 0;
    std::uint32_t snippet_count = 0;
    std::array<SnippetSource, max_snippets> snippets{};
};

// Scores one selected document; false when a needle occurs nowhere in it.
bool score_document(const DocText& doc, const std::vector<std::string_view>& needles, Candidate& out) {
    std::uint32_t score = 0;
    for (std::uint32_t i = 0; i < needles.size(); ++i) {
        const std::string_view needle = needles[i];
        const detail::Occurrences body = detail::scan_occurrences(doc.body_lower, needle, 0, false);
        const std::size_t title = count_occurrences(doc.title_lower, needle);
        std::size_t tags = 0;
        for (const std::string& tag : doc.tags_lower) tags += count_occurrences(tag, needle);
        const std::size_t category = count_occurrences(doc.category_lower, needle);
        if (title + tags + category + body.count == 0) return false;
        // Wrapping unsigned 32-bit arithmetic, as the score's type implies.
        score += static_cast<std::uint32_t>(title) * title_weight + static_cast<std::uint32_t>(tags) * tag_weight +
                 static_cast<std::uint32_t>(category) * category_weight +
                 static_cast<std::uint32_t>(body.count) * body_weight;
        if (out.snippet_count < max_snippets && body.count > 0) out.snippets[out.snippet_count++] = {i, body.first};
    }
    // Only a query of filters without any needle sums to 0; every note it selects counts the same.
    out.score = score == 0 ? 1 : score;
    return true;
}

bool is_empty_query(const SearchQuery& query) {
    return query.terms.empty() && query.phrases.empty() && query.tag_filters.empty() &&
           query.category_filters.empty() && query.title_filters.empty();
}

// The words and phrases a document is scored by, in query order; views into `query`.
std::vector<std::string_view> needles_of(const SearchQuery& query) {
    std::vector<std::string_view> needles;
    needles.reserve(query.terms.size() + query.phrases.size());
    for (const std::string& term : query.terms) needles.push_back(term);
    for (const std::string& phrase : query.phrases) needles.push_back(phrase);
    return needles;
}

// Puts the best hits first and gives how many are kept: score descending, then title byte-wise
// (`title_of(doc)`), then the listing's order (`listed_before(doc, doc)`). The last key makes this the
// stable order, so a partial sort of the best hits gives the same list as sorting everything.
template <class TitleOf, class ListedBefore>
std::size_t rank_candidates(std::vector<Candidate>& candidates, const TitleOf& title_of,
                            const ListedBefore& listed_before) {
    const auto better = [&](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        const int titles = std::string_view(title_of(a.doc)).compare(title_of(b.doc));
        if (titles != 0) return titles < 0;
        return listed_before(a.doc, b.doc);
    };
    const std::size_t kept = std::min(candidates.size(), max_search_hits);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      better);
    return kept;
}

std::vector<std::string> snippets_of(const Candidate& candidate, std::string_view body, std::string_view body_lower,
                                     const std::vector<std::string_view>& needles) {
    std::vector<std::string> snippets;
    snippets.reserve(candidate.snippet_count);
    for (std::uint32_t s = 0; s < candidate.snippet_count; ++s) {
        const SnippetSource& source = candidate.snippets[s];
        snippets.push_back(make_snippet(body, body_lower, needles[source.needle], source.pos));
    }
    return snippets;
}

SearchDoc make_doc(NoteWithBody item) {
    SearchDoc doc;
    // A snippet is cut from the body at byte positions; text that is not valid UTF-8 could put a cut or a
    // mark inside a character, so such a body is repaired the way a lossy decoder reads it.
    if (!is_valid_utf8(item.body)) item.body = to_valid_utf8(item.body);
    doc.body = std::move(item.body);
    // The index lives as long as the vault is open, and a body built by appending carries spare capacity
    // of up to its own size. A body read whole and cut after its front matter has only the block's bytes
    // spare, not worth a copy.
    if (doc.body.capacity() - doc.body.size() > doc.body.size() / 8 + 64) doc.body.shrink_to_fit();
    doc.body_lower = ascii_lower(doc.body);
    doc.title_lower = ascii_lower(item.meta.title);
    doc.tags_lower.reserve(item.meta.tags.size());
    for (const std::string& tag : item.meta.tags) doc.tags_lower.push_back(ascii_lower(tag));
    doc.category_lower = ascii_lower(item.meta.category);
    doc.meta = std::move(item.meta);
    return doc;
}

}  // namespace

std::vector<SearchDoc> index_build(std::vector<NoteWithBody> items) {
    // Each document is made from its own note alone, so large vaults are indexed by several threads.
    std::vector<SearchDoc> index(items.size());
    parallel_batches(items.size(), 256, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) index[i] = make_doc(std::move(items[i]));
    });
    return index;
}

void index_add(std::vector<SearchDoc>& index, NoteWithBody item) { index.push_back(make_doc(std::move(item))); }

void index_remove(std::vector<SearchDoc>& index, std::string_view path) {
    std::erase_if(index, [&](const SearchDoc& doc) { return doc.meta.path == path; });
}

std::vector<SearchHit> index_search(const std::vector<SearchDoc>& docs, std::string_view query_text) {
    const SearchQuery query = parse_query(query_text);
    if (is_empty_query(query)) return {};
    const std::vector<std::string_view> needles = needles_of(query);

    // Each document is judged on its own, so a large index is searched by several threads; the ranking's
    // last key is the index order, so the order in which the threads found their hits does not matter.
    std::vector<Candidate> found[most_parallel_threads];
    parallel_batches(docs.size(), 512, [&](std::size_t thread, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const DocText text = text_of(docs[i]);
            if (!is_selected(text, query)) continue;
            Candidate candidate;
            candidate.doc = i;
            if (score_document(text, needles, candidate)) found[thread].push_back(candidate);
        }
    });
    std::vector<Candidate> candidates;
    for (const std::vector<Candidate>& part : found) candidates.insert(candidates.end(), part.begin(), part.end());

    const std::size_t kept = rank_candidates(
        candidates, [&](std::size_t doc) -> const std::string& { return docs[doc].meta.title; },
        [](std::size_t a, std::size_t b) { return a < b; });
    std::vector<SearchHit> hits;
    hits.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const SearchDoc& doc = docs[candidates[i].doc];
        hits.push_back(SearchHit{doc.meta, candidates[i].score, snippets_of(candidates[i], doc.body, doc.body_lower, needles)});
    }
    return hits;
}

// A note that matches, with its snippets made while its text was at hand.
struct SearchPass::Found {
    NoteMeta meta;
    Candidate candidate;
    std::vector<std::string> snippets;
    std::uint64_t visit = 0;  // which visit of its thread put it here; 0 for a free slot
    // Its front matter has no "updated": the file's date is looked up only if it is among the hits.
    bool date_from_file = false;
};

namespace {

// Better first by every key of the ranking but the listing's position, which is known only once the walk
// is done.
bool ranks_before(std::uint32_t score_a, const NoteMeta& a, std::uint32_t score_b, const NoteMeta& b) {
    if (score_a != score_b) return score_a > score_b;
    if (const int titles = a.title.compare(b.title); titles != 0) return titles < 0;
    if (a.category != b.category) return byte_less(a.category, b.category);
    return byte_less(a.name, b.name);
}

template <class Found>
bool ranks_before(const Found& a, const Found& b) {
    return ranks_before(a.candidate.score, a.meta, b.candidate.score, b.meta);
}

// A code says a match's thread, its slot and the visit that put it there (a later match may take the slot).
constexpr unsigned slot_bits = 28;
std::size_t match_code(std::size_t thread, std::size_t slot, std::uint64_t visit) {
    return visit_code(thread, static_cast<std::size_t>(visit << slot_bits) | slot);
}

}  // namespace

// Each thread's matches, in slots that keep their place, and the lower-cased texts of the note it is on
// (the whole text, whose body part is the body's), whose room is kept from note to note.
struct SearchPass::ThreadState {
    std::vector<Found> found;
    std::vector<std::size_t> free_slots;
    std::size_t live = 0;
    std::uint64_t visits = 0;
    // The match that max_search_hits - 1 others of this thread ranked before when it last let go of
    // matches (a copy of its keys), once it has: a note ranked behind it is behind as many in the end.
    bool has_bound = false;
    std::uint32_t bound_score = 0;
    NoteMeta bound;
    std::string text_lower;
    std::string title_lower;
    std::vector<std::string> tags_lower;
    std::string category_lower;

    // Whether a match of these keys would be let go of at once, so that its snippets need not be made.
    bool is_behind(std::uint32_t score, const NoteMeta& meta) const {
        return has_bound && ranks_before(bound_score, bound, score, meta);
    }

    // Keeps a new match, first letting go of those that cannot be among the best once many have come: a
    // match that at least max_search_hits others of this thread rank before, by the keys known now, is
    // behind at least as many in the end.
    std::size_t keep(Found match, std::size_t thread) {
        if (live >= 4 * max_search_hits) drop_the_behind();
        match.visit = ++visits;
        std::size_t slot;
        if (!free_slots.empty()) {
            slot = free_slots.back();
            free_slots.pop_back();
            found[slot] = std::move(match);
        } else {
            slot = found.size();
            found.push_back(std::move(match));
        }
        ++live;
        return match_code(thread, slot, found[slot].visit);
    }

    void drop_the_behind() {
        std::vector<std::size_t> slots;
        slots.reserve(live);
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i].visit != 0) slots.push_back(i);
        const auto before = [&](std::size_t a, std::size_t b) { return ranks_before(found[a], found[b]); };
        std::nth_element(slots.begin(), slots.begin() + (max_search_hits - 1), slots.end(), before);
        const Found& last_kept = found[slots[max_search_hits - 1]];
        has_bound = true;
        bound_score = last_kept.candidate.score;
        bound.title = last_kept.meta.title;
        bound.category = last_kept.meta.category;
        bound.name = last_kept.meta.name;
        for (std::size_t slot : slots) {
            if (!ranks_before(bound_score, bound, found[slot].candidate.score, found[slot].meta)) continue;
            found[slot] = Found{};
            free_slots.push_back(slot);
            --live;
        }
    }
};

struct SearchPass::State {
    SearchQuery query;
    std::vector<std::string_view> needles;  // views into `query`, which never moves
    bool empty = false;
    detail::RawPrefilter prefilter;
    ThreadState threads[most_parallel_threads];

    explicit State(SearchQuery parsed)
        : query(std::move(parsed)), needles(needles_of(query)), empty(is_empty_query(query)), prefilter(query) {}
};

SearchPass::SearchPass(std::string_view query) : state_(std::make_unique<State>(parse_query(query))) {}

SearchPass::~SearchPass() = default;

NoteVisitor SearchPass::visitor() {
    return [this](std::size_t thread, const std::filesystem::path& root, const ScannedNote& note,
                  std::string_view text) -> std::size_t {
        State& state = *state_;
        if (state.empty) return no_match;
        ThreadState& mine = state.threads[thread];
        ascii_lower_into(text, mine.text_lower);
        // Most notes of a search that finds little hold none of its words: their YAML is never read.
        if (!state.prefilter.may_match(root, note.path, text, mine.text_lower)) return no_match;
        NoteFront front = parse_note_front(text);
        NoteMeta meta = note_place(root, note.path);
        meta.title = front.frontmatter.title ? std::move(*front.frontmatter.title) : meta.name;
        meta.tags = std::move(front.frontmatter.tags);
        const bool date_from_file = !front.frontmatter.updated;
        if (!date_from_file) meta.updated = std::move(*front.frontmatter.updated);
        const std::string_view body = text.substr(front.body_start);
        const std::string_view body_lower = std::string_view(mine.text_lower).substr(front.body_start);
        ascii_lower_into(meta.title, mine.title_lower);
        mine.tags_lower.resize(meta.tags.size());
        for (std::size_t t = 0; t < meta.tags.size(); ++t) ascii_lower_into(meta.tags[t], mine.tags_lower[t]);
        ascii_lower_into(meta.category, mine.category_lower);
        const DocText doc{body_lower, mine.title_lower, mine.tags_lower, mine.category_lower};
        Candidate candidate;
        if (!is_selected(doc, state.query) || !score_document(doc, state.needles, candidate)) return no_match;
        if (mine.is_behind(candidate.score, meta)) return no_match;
        // The text is not kept past this call, so the snippets are made now: the same ones the index makes
        // from its copy of the body, whichever hits are kept in the end.
        return mine.keep(Found{std::move(meta), candidate, snippets_of(candidate, body, body_lower, state.needles),
                               0, date_from_file},
                         thread);
    };
}

std::vector<SearchHit> SearchPass::take(const NoteScan& scan) {
    // The listing's warnings are said whatever the query, as building the index from the listing says them.
    scan.log_unreadable();
    State& state = *state_;
    if (state.empty) return {};
    // Candidates are numbered by the walk; the index holds its documents in the listing's order, by
    // category and name, stable in the walk's order.
    std::vector<Found*> matches;
    std::vector<const ScannedNote*> files;
    std::vector<Candidate> candidates;
    for (const ScannedNote& note : scan.notes()) {
        if (!note.readable || note.visited == no_match) continue;
        auto [thread, index] = visit_place(note.visited);
        const std::size_t slot = index & ((std::size_t{1} << slot_bits) - 1);
        Found& found = state.threads[thread].found[slot];
        if (found.visit != index >> slot_bits) continue;  // let go of, as behind the best
        candidates.push_back(found.candidate);
        candidates.back().doc = matches.size();
        matches.push_back(&found);
        files.push_back(&note);
    }
    const auto listed_before = [&](std::size_t a, std::size_t b) {
        const NoteMeta& x = matches[a]->meta;
        const NoteMeta& y = matches[b]->meta;
        if (x.category != y.category) return byte_less(x.category, y.category);
        if (x.name != y.name) return byte_less(x.name, y.name);
        return a < b;
    };
    const std::size_t kept = rank_candidates(
        candidates, [&](std::size_t doc) -> const std::string& { return matches[doc]->meta.title; }, listed_before);
    std::vector<SearchHit> hits;
    hits.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        Found& found = *matches[candidates[i].doc];
        if (found.date_from_file)
            found.meta.updated = platform::file_mtime_date(files[candidates[i].doc]->path).value_or("");
        hits.push_back(SearchHit{std::move(found.meta), candidates[i].score, std::move(found.snippets)});
    }
    return hits;
}

std::vector<SearchHit> search_vault(const std::filesystem::path& root, std::string_view query) {
    SearchPass pass(query);
    const NoteVisitor visitor = pass.visitor();
    return pass.take(scan_vault(root, &visitor));
}

nlohmann::ordered_json search_hit_to_json(const SearchHit& hit) {
    nlohmann::ordered_json json;
    json["note"] = note_meta_to_json(hit.note);
    json["score"] = hit.score;
    json["snippets"] = hit.snippets;
    return json;
}

std::string search_hits_to_json(const std::vector<SearchHit>& hits) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const SearchHit& hit : hits) array.push_back(search_hit_to_json(hit));
    return json_pretty(array);
}

}  // namespace tavelo
