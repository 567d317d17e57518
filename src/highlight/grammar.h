#pragma once
// A TextMate grammar compiled for one top-level syntax: its rules (with every grammar it includes), its injections
// and, built lazily and shared by all threads, the regex scanners of its rules.

#include <atomic>
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "highlight/selector.h"

// Oniguruma's types by their struct names: its header clashes with <regex.h>, so only the .cpp files include it.
struct re_pattern_buffer;     // OnigRegex points to one
struct re_registers;          // OnigRegion
struct OnigMatchParamStruct;  // OnigMatchParam
struct OnigRegSetStruct;      // OnigRegSet

namespace tavelo::highlight::detail {

// A rule's name or contentName: static scope parts, or a template with $N / ${N:/downcase} references.
struct ScopeName {
    bool present = false;
    bool capturing = false;
    std::string text;
    std::vector<std::string> parts;  // split on single spaces, as the name pushes them
};

struct CaptureRule {
    ScopeName name;
    ScopeName content_name;
    int retokenize = -1;  // rule id of the capture's own patterns, or -1
};
using Captures = std::vector<std::optional<CaptureRule>>;

struct RegexSource {
    std::string source;
    bool has_begin_string = false;    // \A
    bool has_search_start = false;    // \G
    bool has_back_references = false;
};

enum class RuleKind { match, include_only, begin_end, begin_while };

constexpr int kEndRule = -1;
constexpr int kWhileRule = -2;

class Scanner;
class GrammarBuilder;

struct Rule {
    RuleKind kind = RuleKind::include_only;
    int id = 0;
    ScopeName name;
    ScopeName content_name;
    RegexSource match;  // match, or begin
    RegexSource end;    // end, or while
    Captures captures;  // match captures, or begin captures
    Captures end_captures;  // end captures, or while captures
    bool apply_end_pattern_last = false;
    std::vector<int> patterns;
    bool has_missing_patterns = false;
    // An include of a whole embedded grammar, compiled the first time a scanner reaches it (guarded by the grammar's
    // mutex): Markdown alone names some fifty grammars that most blocks never enter.
    std::string deferred_scope;

    // Built on first use; guarded by the grammar's mutex, read lock-free afterwards.
    std::atomic<const Scanner*> scanner{nullptr};
    std::atomic<const Scanner*> while_scanner{nullptr};
    std::map<std::string, const Scanner*, std::less<>> resolved_scanners;        // end with back references
    std::map<std::string, const Scanner*, std::less<>> resolved_while_scanners;  // while with back references
};

// A regex compiled the first time a search needs it: most patterns of a large grammar are never tried on one text
// (their rules are not reached, or the text lacks the bytes they need), and compiling them all costs more than
// tokenizing a short block. Shared by all threads.
class LazyRegex {
public:
    explicit LazyRegex(std::string source) : source_(std::move(source)) {}
    ~LazyRegex();
    LazyRegex(const LazyRegex&) = delete;
    LazyRegex& operator=(const LazyRegex&) = delete;

    // nullptr when the pattern does not compile: every search that needs it fails.
    re_pattern_buffer* get() const {
        if (state_.load(std::memory_order_acquire) != kPending) return regex_;
        return compile();
    }

private:
    static constexpr int kPending = 0;
    re_pattern_buffer* compile() const;

    std::string source_;
    mutable std::mutex mutex_;
    mutable std::atomic<int> state_{kPending};
    mutable re_pattern_buffer* regex_ = nullptr;
};

// The regexes of one search, tried together: the leftmost match wins, the earlier pattern on a tie.
class Scanner {
public:
    struct Entry {
        const LazyRegex* regex = nullptr;
        int regex_id = 0;  // slot of the regex in a tokenizing session's match caches, shared by the scanners with it
        int rule = 0;
        // \A: the result depends on whether \A may match. \G: it depends on where the search starts while \G may
        // match there, unless g_splits: then it is a match attempt there or else the first match after that position
        // with \G switched off, which does not depend on the start.
        bool uses_begin_string = false;
        bool uses_search_start = false;
        bool g_splits = false;
        // Every alternative starts with ^, \A or \G: a match can start only at the line's start or where the search
        // starts, so it is tried there alone instead of at every position of the line.
        bool start_anchored = false;
        // Every match starts with one of these bytes (has_first), so a line without any of them needs no search.
        bool has_first = false;
        std::bitset<256> first;
        // Every match needs one of these bytes at or after where its search starts (has_need).
        bool has_need = false;
        std::bitset<256> need;
    };
    std::vector<Entry> entries;
    int id = 0;         // slot of this scanner in a tokenizing session's match caches
    // How to search (0 not yet known, 1 each regex on its own, 2 as a regex set): found out by the first probing
    // tokenizer that uses the scanner long enough, then shared. Both ways find the same matches.
    mutable std::atomic<int> strategy{0};

    // Regex sets hold match regions, so each is used by one tokenizer at a time; finished tokenizers hand theirs back
    // here for the next one, as building a set of many regexes costs more than a short block's whole search. A set
    // compiles all the scanner's regexes; nullptr when one of them does not compile.
    OnigRegSetStruct* take_set() const;
    void give_back_set(OnigRegSetStruct* set) const;
    Scanner() = default;
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

private:
    mutable std::mutex pool_mutex_;
    mutable std::vector<OnigRegSetStruct*> pool_;
};

struct Injection {
    ScopeMatcher matcher;
    int rule = 0;
    int priority = 0;  // -1 for "L:", 1 for "R:"
};


// Parsed grammar JSON by scope name; the library keeps each parsed grammar for the rest of the process.
using RawGrammarLookup = std::function<const void*(std::string_view scope)>;

class Grammar {
public:
    ~Grammar();
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;

    const std::string& scope_name() const { return scope_name_; }
    int root_rule() const { return root_; }
    const Rule& rule(int id) const {
        auto i = static_cast<std::size_t>(id);
        return rule_chunks_[i / kRuleChunk][i % kRuleChunk];
    }
    const std::vector<Injection>& injections() const { return injections_; }
    int scanner_count() const { return scanner_count_.load(std::memory_order_acquire); }

    // The scanner for searching inside `rule` (its patterns, and the end pattern with `end_source` when the end has
    // back references); and the scanner of a while rule's condition.
    const Scanner* scanner_for(const Rule& rule, const std::string* end_source) const;
    const Scanner* while_scanner_for(const Rule& rule, const std::string* while_source) const;

    friend class GrammarBuilder;
    friend std::unique_ptr<Grammar> compile_grammar(std::string_view scope, const RawGrammarLookup& lookup);

private:
    Grammar();
    Rule& add_rule();
    Rule& mutable_rule(int id) const { return const_cast<Rule&>(rule(id)); }
    void resolve_deferred(const Rule& rule) const;
    const Scanner* build_scanner(const std::vector<std::pair<const RegexSource*, int>>& sources,
                                 const std::string* replaced_source, std::size_t replaced_index) const;
    void collect_patterns(const Rule& rule, std::vector<std::pair<const RegexSource*, int>>& out,
                          std::vector<bool>& seen) const;

    std::string scope_name_;
    int root_ = 0;
    // Rules live in chunks that never move, and the chunk list never reallocates, so that a deferred include can add
    // rules while other threads read the ones they have.
    static constexpr std::size_t kRuleChunk = 64;
    static constexpr std::size_t kMaxRuleChunks = 8192;
    std::vector<std::unique_ptr<Rule[]>> rule_chunks_;
    std::size_t rule_count_ = 0;
    std::unique_ptr<GrammarBuilder> builder_;  // kept for deferred includes
    std::vector<Injection> injections_;

    mutable std::mutex mutex_;
    // A regex source's (lazily) compiled form and what its source says about its matches, shared by every scanner that holds
    // it: a large grammar repeats the same patterns across hundreds of scanners, and reading them costs more than
    // compiling them.
    struct CompiledRegex {
        std::unique_ptr<LazyRegex> regex;
        int id = 0;
        bool g_splits = false;
        bool start_anchored = false;
        bool has_first = false;
        bool has_need = false;
        std::bitset<256> first;
        std::bitset<256> need;
    };
    mutable std::map<std::string, CompiledRegex, std::less<>> regexes_;
    mutable std::vector<std::unique_ptr<Scanner>> scanners_;
    mutable std::atomic<int> scanner_count_{0};
};


// Compiles the grammar of `scope` with everything it includes. `lookup` returns a pointer to the parsed
// nlohmann::ordered_json of a scope (or nullptr). Returns nullptr when the top-level grammar is unknown.
std::unique_ptr<Grammar> compile_grammar(std::string_view scope, const RawGrammarLookup& lookup);

// Fills $N and ${N:/downcase|upcase} from the match (the name templates of rules and captures).
std::string replace_captures(std::string_view name, std::string_view line,
                             const std::vector<std::pair<int, int>>& captures);

// The end or while pattern with \N replaced by the escaped text of begin capture N.
std::string resolve_back_references(std::string_view source, std::string_view line,
                                    const std::vector<std::pair<int, int>>& captures);

}  // namespace tavelo::highlight::detail
