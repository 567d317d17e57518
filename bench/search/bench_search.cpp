// Search over 10,000 generated notes (about 23 MB of bodies): one term, two terms, a phrase and a
// filter-only query, next to a plain memmem scan of the same bytes; and the index's heap size against
// the bodies' size.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "search/search.h"

namespace {

// Live heap bytes, counted by the replaced operator new below.
std::atomic<std::size_t> live_bytes{0};
// The header is as large as the strictest fundamental alignment, so the pointer handed out keeps
// malloc's alignment while the block's requested size sits just before it.
constexpr std::size_t header_size = alignof(std::max_align_t);

}  // namespace

// Replaces the global allocation function and adds each requested size to live_bytes. malloc's own
// overhead is not counted.
void* operator new(std::size_t size) {
    void* block = std::malloc(size + header_size);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    live_bytes += size;
    return static_cast<char*>(block) + header_size;
}
// Reads the size back from the header so the counter drops by exactly what was added.
void operator delete(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - header_size;
    live_bytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}
// The sized form ignores its argument because the header already holds the size.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace tavelo;

constexpr int note_count = 10000;

// Common English words first, so that a Zipf draw makes them frequent, then made-up words for the long tail.
const char* const common_words[] = {
    "the", "of", "and", "to", "a", "in", "is", "it", "that", "for", "on", "with", "as", "was", "be", "at",
    "this", "have", "from", "or", "by", "not", "but", "what", "all", "were", "when", "we", "there", "can",
    "an", "your", "which", "their", "said", "if", "do", "will", "each", "about", "how", "up", "out", "them",
    "then", "she", "many", "some", "so", "these", "would", "other", "into", "has", "more", "her", "two",
    "like", "him", "see", "time", "could", "no", "make", "than", "first", "been", "its", "who", "now",
    "people", "my", "made", "over", "did", "down", "only", "way", "find", "use", "may", "water", "long",
    "little", "very", "after", "words", "called", "just", "where", "most", "know", "get", "through", "back",
    "much", "before", "go", "good", "new", "write", "our", "used", "me", "man", "too", "any", "day", "same",
    "right", "look", "think", "also", "around", "another", "came", "come", "work", "three", "word", "must",
    "because", "does", "part", "even", "place", "well", "such", "here", "take", "why", "things", "help",
    "put", "years", "different", "away", "again", "off", "went", "old", "number", "great", "tell", "men",
    "say", "small", "every", "found", "still", "between", "name", "should", "home", "big", "give", "air",
    "line", "set", "own", "under", "read", "last", "never", "us", "left", "end", "along", "while", "might",
    "next", "sound", "below", "saw", "something", "thought", "both", "few", "those", "always", "looked",
    "show", "large", "often", "together", "asked", "house", "world", "going", "want", "school", "important",
    "until", "form", "food", "keep", "children", "feet", "land", "side", "without", "boy", "once", "animals",
    "life", "enough", "took", "sometimes", "four", "head", "above", "kind", "began", "almost", "live",
    "page", "got", "earth", "need", "far", "hand", "high", "year", "mother", "light", "parts", "country",
    "father", "let", "night", "following", "picture", "being", "study", "second", "eyes", "soon", "times",
    "story", "boys", "since", "white", "days", "ever", "paper", "hard", "near", "sentence", "better", "best",
    "across", "during", "today", "others", "however", "sure", "means", "knew", "try", "told", "young",
    "meeting", "project", "budget", "review", "quarterly", "release", "design", "notes", "plan", "draft"};

std::string made_up_word(std::mt19937& rng) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vel", "dor", "an", "qui",
                                            "ber", "ti", "nos", "ex", "ul", "pra", "go", "zen", "hal", "fi"};
    std::string word;
    // Two to four syllables out of 20. Duplicates, including clashes with common words, are kept.
    const int parts = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < parts; ++i) word += syllables[rng() % 20];
    return word;
}

std::vector<std::string> make_vocabulary() {
    // A fixed seed makes the vocabulary identical on every run.
    std::mt19937 rng(7);
    std::vector<std::string> words(std::begin(common_words), std::end(common_words));
    while (words.size() < 20000) words.push_back(made_up_word(rng));
    return words;
}

std::vector<NoteWithBody> make_notes() {
    const std::vector<std::string> vocabulary = make_vocabulary();
    std::vector<double> weights(vocabulary.size());
    // A weight of 1/(i+1) gives the i-th word a share proportional to its rank. The weights sum to
    // about ln(20000) + 0.577 ≈ 10.48, so "the" is about 9.5% of draws and "of" half that.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    // A fixed seed makes the notes, and so the hit counts, identical from run to run.
    std::mt19937 rng(42);
    const char* const categories[] = {"Work", "Work/2024", "Personal", "Journal", "Reading", "Uncategorized"};
    const char* const tags[] = {"work", "homework", "idea", "todo", "reading", "travel", "health", "code"};

    std::vector<NoteWithBody> notes;
    notes.reserve(note_count);
    for (int n = 0; n < note_count; ++n) {
        NoteWithBody note;
        note.meta.category = categories[rng() % 6];
        note.meta.name = "Note " + std::to_string(n);
        // Uncategorized notes sit at the root: "Note 5.md" instead of "Work/Note 5.md".
        note.meta.path = (note.meta.category == "Uncategorized" ? "" : note.meta.category + "/") + note.meta.name + ".md";
        note.meta.title = vocabulary[zipf(rng)] + " " + vocabulary[zipf(rng)] + " " + std::to_string(n);
        // Zero to two tags, which may repeat.
        for (unsigned t = rng() % 3; t > 0; --t) note.meta.tags.push_back(tags[rng() % 8]);
        note.meta.updated = "2024-03-15";
        std::string& body = note.body;
        // Bodies aim at 1800 to 2799 bytes and overshoot by at most one word, about 2.3 KB on
        // average, which is where the 23 MB over 10,000 notes comes from.
        const std::size_t target = 1800 + rng() % 1000;
        while (body.size() < target) {
            std::string word = vocabulary[zipf(rng)];
            // About one word in 12 gets a capital first letter. Every vocabulary word starts with
            // a lowercase ASCII letter, so the subtraction stays in range.
            if (rng() % 12 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
            body += word;
            const unsigned r = rng() % 40;
            // Separators: a paragraph end, a comma and a word of non-ASCII UTF-8 bytes each 1 time
            // in 40, and a plain space otherwise.
            body += r == 0 ? ".\n\n" : r == 1 ? ", " : r == 2 ? " \xC3\xA9t\xC3\xA9 " : " ";
            // Roughly one word in 4000 is followed by the phrase the phrase query looks for.
            if (rng() % 4000 == 0) body += "Quarterly Review ";
        }
        notes.push_back(std::move(note));
    }
    return notes;
}

// Builds the index once and measures what it keeps on the heap.
struct Fixture {
    std::vector<SearchDoc> index;
    std::size_t body_bytes = 0;
    std::size_t index_bytes = 0;

    Fixture() {
        const std::size_t before = live_bytes;
        {
            std::vector<NoteWithBody> notes = make_notes();
            std::size_t bodies = 0;
            for (const NoteWithBody& note : notes) bodies += note.body.size();
            body_bytes = bodies;
            index = index_build(std::move(notes));
        }
        index_bytes = live_bytes - before;
    }
};

const Fixture& fixture() {
    // A function-local static: built on first use, outside any timing loop, and shared by every
    // benchmark in this file.
    static const Fixture f;
    return f;
}

void run_query(benchmark::State& state, const char* query) {
    const Fixture& f = fixture();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto result = index_search(f.index, query);
        // Keeps only the last iteration's count. The query and data never change, so every
        // iteration gives the same one.
        hits = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = static_cast<double>(hits);
    // Every query is credited with all body bytes, the filter-only one too, so its MB/s compares
    // directly with the memmem scans.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body_bytes));
}

// What one plain memmem pass per needle over every lower-cased body costs, for comparison.
void run_memmem(benchmark::State& state, std::vector<std::string> needles) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& needle : needles) {
            for (const SearchDoc& doc : f.index) {
                const char* p = doc.body_lower.data();
                const char* end = p + doc.body_lower.size();
                while (const void* hit = memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size())) {
                    ++total;
                    // The scan resumes after the match, so occurrences are counted without
                    // overlap.
                    p = static_cast<const char*>(hit) + needle.size();
                }
            }
        }
        benchmark::DoNotOptimize(total);
    }
    // Each needle is a full pass over all bodies, so bytes scale with the needle count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body_bytes * needles.size()));
}

// The search's own matcher on the same bytes, without selection, scoring or snippets.
void run_matcher(benchmark::State& state, std::vector<std::string> needles) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& needle : needles)
            for (const SearchDoc& doc : f.index) total += count_occurrences(doc.body_lower, needle);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body_bytes * needles.size()));
}

void BM_SearchOneTerm(benchmark::State& state) { run_query(state, "project"); }
void BM_SearchTwoTerms(benchmark::State& state) { run_query(state, "project meeting"); }
void BM_SearchPhrase(benchmark::State& state) { run_query(state, "\"quarterly review\""); }
void BM_SearchFilterOnly(benchmark::State& state) { run_query(state, "tag:work category:work"); }
void BM_MemmemOneTerm(benchmark::State& state) { run_memmem(state, {"project"}); }
void BM_MemmemTwoTerms(benchmark::State& state) { run_memmem(state, {"project", "meeting"}); }
void BM_MemmemPhrase(benchmark::State& state) { run_memmem(state, {"quarterly review"}); }

void BM_MatcherOneTerm(benchmark::State& state) { run_matcher(state, {"project"}); }
void BM_MatcherTwoTerms(benchmark::State& state) { run_matcher(state, {"project", "meeting"}); }

// The loop does nothing of note. The counters carry the result, and index_per_body is the index's
// heap divided by the bodies' bytes.
void BM_IndexMemory(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.index.data());
    state.counters["notes"] = static_cast<double>(f.index.size());
    state.counters["body_MB"] = static_cast<double>(f.body_bytes) / 1e6;
    state.counters["index_MB"] = static_cast<double>(f.index_bytes) / 1e6;
    state.counters["index_per_body"] = static_cast<double>(f.index_bytes) / static_cast<double>(f.body_bytes);
}

void BM_IndexBuild(benchmark::State& state) {
    // The notes are generated once outside the loop, so only index_build is timed.
    const std::vector<NoteWithBody> notes = make_notes();
    for (auto _ : state) {
        auto index = index_build(notes);
        benchmark::DoNotOptimize(index.data());
    }
}

}  // namespace

// One iteration is enough, since the counters come from the fixture and not from timing.
BENCHMARK(BM_IndexMemory)->Iterations(1);
BENCHMARK(BM_SearchOneTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoTerms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFilterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemOneTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemTwoTerms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcherOneTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcherTwoTerms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond);
