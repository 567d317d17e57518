#pragma once
// Line-by-line tokenizing with a TextMate grammar: the parse state is carried from one line to the next, and every
// stretch of text is reported with the scope stack that covers it.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "highlight/grammar.h"

namespace tavelo::highlight::detail {

// One scope of a scope stack. Nodes are shared by the stacks built on them, so a node's identity says whether a scope
// is still the same occurrence (two adjacent strings are two nodes with the same name).
struct ScopeNode {
    const ScopeNode* parent = nullptr;
    std::string_view name;
    int depth = 0;
};

class TokenSink {
public:
    virtual ~TokenSink() = default;
    // The bytes [begin, end) of the current line, covered by `scopes` (innermost node; parents outward).
    virtual void token(std::string_view line, std::size_t begin, std::size_t end, const ScopeNode* scopes) = 0;
};

// How a scanner's regexes are searched. Every way finds the same matches; which is fastest depends on the grammar
// and the text.
// Longer lines (in characters, without their line feed) are not tokenized: grammars are written for lines of code,
// and their regexes may take time that grows with the square of a line's length. Such a line is reported as one
// stretch under the scopes open before it, and the next line goes on from the state before it.
constexpr std::size_t kMaxTokenizedLineChars = 16'384;

enum class SearchStrategy {
    probe,         // times the other two on a scanner's first searches and keeps the faster one for the process
    each_pattern,  // each regex on its own, with its last match kept
    regex_set,     // all together as a regex set, position by position
};

class Tokenizer {
public:
    Tokenizer(const Grammar& grammar, TokenSink& sink, SearchStrategy strategy = SearchStrategy::probe);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Feeds one line, with its line feed when it has one. False when the regex engine failed on the line (a pattern
    // that does not compile, the retry limit, invalid UTF-8); the tokenizer must not be fed further then. A line
    // longer than kMaxTokenizedLineChars is passed on untokenized.
    bool feed(std::string_view line);

private:
    struct Frame {
        Frame* parent = nullptr;
        int rule = 0;
        int enter_pos = -1;
        int anchor_pos = -1;
        bool begin_captured_eol = false;
        const std::string* end_source = nullptr;  // end or while pattern with its back references filled in
        const Scanner* scanner = nullptr;         // the scanner of this frame's rule, once looked up
        const ScopeNode* name_scopes = nullptr;
        const ScopeNode* content_scopes = nullptr;
        // The innermost while frame at or outside this one: the while conditions of a line start are checked along
        // this chain alone, so deep nesting without while rules costs nothing per line.
        Frame* while_link = nullptr;
        // enter_pos and anchor_pos hold only on the line this frame was pushed on (-1 on later lines), which spares
        // resetting the whole stack at every line start.
        std::uint64_t line = 0;
    };
    using Captures = std::vector<std::pair<int, int>>;
    struct Match {
        int rule = 0;
        Captures captures;
        bool priority = false;
    };
    struct CacheEntry {
        std::uint64_t text_id = 0;
        int from = 0;
        int start = -1;  // -1: no match at or after `from`
        unsigned options = 0;  // those of the search that the regex's result depends on
        re_registers* region = nullptr;
        re_registers* anchor_region = nullptr;  // a match attempt where \G holds
        // No byte in [scan_from, scan_to) can start a match (scan_to: the first that can, or the text's end).
        std::uint64_t scan_text_id = 0;
        int scan_from = 0;
        int scan_to = 0;
        // No needed byte lies in [need_from, need_at) (need_at: the first one, or the text's end).
        std::uint64_t need_text_id = 0;
        int need_from = 0;
        int need_at = 0;
    };

    // Per scanner: a regex set searched position by position, when the strategy or the timing chose it over searching
    // each regex on its own with its last match kept. Sets hold match regions, so they belong to one tokenizer.
    struct ScannerState {
        OnigRegSetStruct* set = nullptr;
        const Scanner* owner = nullptr;  // the set goes back to it
        std::vector<OnigMatchParamStruct*> params;
        // Which way is faster depends on the grammar and the text: both are timed for a while, then the faster kept.
        std::uint32_t calls = 0;
        std::int64_t loop_ns = 0;
        std::int64_t set_ns = 0;
        bool decided = false;
        bool use_set = false;
    };

    Frame* tokenize(std::string_view text, bool first_line, int pos, Frame* stack, bool check_while, bool& ok);
    Frame* check_while(std::string_view text, bool& first_line, int& pos, int& anchor, Frame* stack, bool& ok);
    bool match_rule_or_injections(std::string_view text, bool first_line, int pos, const Frame* stack, int anchor,
                                  Match& out, bool& ok);
    bool search(const Scanner& scanner, std::string_view text, int pos, bool allow_a, bool allow_g, Match& out,
                bool& ok);
    bool search_each(const Scanner& scanner, ScannerState& state, std::string_view text, int pos, unsigned options,
                     Match& out, bool& ok);
    const Scanner* scanner_of(const Frame& frame);
    bool handle_captures(std::string_view text, bool first_line, Frame* stack, const Captures& match,
                         const detail::Captures& rules);
    void produce(const ScopeNode* scopes, int end);
    const ScopeNode* push(const ScopeNode* base, const ScopeName& name, std::string_view text, const Captures& caps);
    const ScopeNode* push_part(const ScopeNode* base, std::string_view part);
    Frame* new_frame(const Frame& f);
    void link(Frame& f) const;
    int enter_pos(const Frame& f) const { return f.line == line_no_ ? f.enter_pos : -1; }
    int anchor_pos(const Frame& f) const { return f.line == line_no_ ? f.anchor_pos : -1; }
    const std::vector<std::string_view>& scope_names(const ScopeNode* scopes);
    bool same_rule(const Frame* before, const Frame* pushed) const;

    const Grammar& grammar_;
    TokenSink& sink_;
    SearchStrategy strategy_;
    Frame* stack_ = nullptr;
    bool first_line_ = true;
    std::string line_;
    std::size_t emit_limit_ = 0;
    int last_end_ = 0;
    std::uint64_t text_id_ = 0;       // identifies the text being searched, for the match caches
    std::uint64_t text_counter_ = 0;
    std::uint64_t line_no_ = 0;       // counts the lines fed, for Frame::line
    std::bitset<256> line_bytes_;  // the bytes of the current line (texts cut from it have no others)
    bool one_line_ = true;         // the current line has no line feed before its end

    std::deque<Frame> frames_;
    std::deque<ScopeNode> nodes_;
    std::deque<std::string> strings_;
    bool search_set(const Scanner& scanner, ScannerState& state, std::string_view text, int pos, unsigned options,
                    Match& out, bool& ok);
    std::vector<ScannerState> scanners_;
    // The last match of each regex, by Scanner::Entry::regex_id: shared by all scanners, because the rules entered
    // on one line (brackets, strings, calls) mostly search the same regexes as the rule around them.
    // One set per level of captures tokenized inside captures (level 0 is the line itself).
    std::vector<std::vector<CacheEntry>> matches_;
    std::size_t match_level_ = 0;
    std::vector<std::string_view> scope_names_;
    const ScopeNode* scope_names_of_ = nullptr;
    std::vector<std::pair<const ScopeNode*, int>> capture_stack_;
    std::vector<Frame*> while_frames_;  // reused by check_while
    Match injection_best_, injection_match_;  // kept to reuse their capture lists
    OnigMatchParamStruct* match_param_ = nullptr;
};

}  // namespace tavelo::highlight::detail
