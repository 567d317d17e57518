// Compiling TextMate grammars into rules, and the lazily built regex scanners.
//
// The rule graph follows the reference TextMate tokenizer closely, because grammars are written against its quirks:
// rules are keyed by their JSON node (one rule per node per top-level grammar), "$self" is the including grammar,
// "$base" the top-level one, an include that resolves to a rule whose every pattern is unresolvable is dropped, and a
// rule with its own "repository" sees it merged over the enclosing one.

#include <oniguruma.h>

#include "highlight/grammar.h"

#include <stdexcept>

#include "highlight/embedded.h"
#include "highlight/regex_reading.h"

#include <cctype>
#include <deque>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace tavelo::highlight::detail {

namespace {

using Json = nlohmann::ordered_json;

// Returns null for a non-object or a missing key. The pointer points into the JSON and lives as
// long as it does.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A non-string value reads as absent, so a numeric "name" gives no scope name.
const std::string* string_member(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// JavaScript truthiness of a member, which decides how the reference engine reads a rule.
bool truthy(const Json* v) {
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_number()) return v->get<double>() != 0;
    // Arrays and objects are truthy even when empty, as in JavaScript.
    return true;
}

// True for "$1"-style references, and for "${" when ":/" appears anywhere after it, as in
// "${1:/downcase}".
bool has_capture_reference(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '$') continue;
        if (text[i + 1] >= '0' && text[i + 1] <= '9') return true;
        if (text[i + 1] == '{' && text.find(":/", i) != std::string_view::npos) return true;
    }
    return false;
}

// Splits on single spaces and skips empty pieces: "a  b" gives ["a", "b"].
std::vector<std::string> split_parts(std::string_view text) {
    std::vector<std::string> parts;
    while (true) {
        auto space = text.find(' ');
        if (space != 0 && !text.substr(0, space).empty()) parts.emplace_back(text.substr(0, space));
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return parts;
}

// A missing or empty name stays not present. A name with capture references keeps only its text,
// because its parts depend on each match.
ScopeName make_name(const std::string* text) {
    ScopeName n;
    if (!text || text->empty()) return n;
    n.present = true;
    n.text = *text;
    n.capturing = has_capture_reference(*text);
    if (!n.capturing) n.parts = split_parts(*text);
    return n;
}

// "\z" has no Oniguruma equivalent that ignores the line's own line feed; the reference engine's substitute is kept.
RegexSource make_regex(std::string_view src) {
    RegexSource r;
    r.source.reserve(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        char c = src[i];
        if (c == '\\' && i + 1 < src.size()) {
            char n = src[i + 1];
            if (n == 'z') {
                // Each escaped pair is copied as a unit, so an escaped backslash followed by 'z'
                // is not taken for "\z".
                r.source += "$(?!\\n)(?<!\\n)";
                ++i;
                continue;
            }
            if (n == 'A') r.has_begin_string = true;
            if (n == 'G') r.has_search_start = true;
            r.source += c;
            r.source += n;
            ++i;
            continue;
        }
        r.source += c;
    }
    // Any backslash followed by a digit marks the source as having back references, which makes
    // scanner_for build end scanners per resolved source.
    for (std::size_t i = 0; i + 1 < r.source.size(); ++i)
        if (r.source[i] == '\\' && r.source[i + 1] >= '0' && r.source[i + 1] <= '9') r.has_back_references = true;
    return r;
}

constexpr std::string_view kNeverMatches = "\xEF\xBF\xBF";  // U+FFFF, the reference engine's stand-in

// A chain of repositories searched from the innermost outward. self and base ride along unchanged
// into nested repositories.
struct Repo {
    const Json* entries = nullptr;
    const Repo* parent = nullptr;
    const Json* self = nullptr;  // the grammar object whose top-level patterns "$self" means
    const Json* base = nullptr;  // the top-level grammar object ("$base")

    // The first repository on the chain that holds the name wins, so a rule's own repository
    // shadows outer entries of the same name.
    const Json* find(std::string_view name) const {
        for (const Repo* r = this; r; r = r->parent)
            if (r->entries)
                if (const Json* v = member(*r->entries, name)) return v;
        return nullptr;
    }
};

// A grammar loaded through the lookup, with its own root repository.
struct IncludedGrammar {
    const Json* raw = nullptr;
    Repo repo;
};

}  // namespace

// Turns the raw JSON of a grammar and the grammars it includes into numbered Rules inside a
// Grammar. ids_ maps each JSON node to its rule id, and done_ marks the rules that are fully
// compiled. The deques keep stable addresses for the repositories, loaded grammars and synthesized
// pattern lists that rules refer to. The builder outlives build() so that deferred includes can be
// compiled later.
class GrammarBuilder {
public:
    GrammarBuilder(Grammar& g, RawGrammarLookup lookup) : g_(g), lookup_(std::move(lookup)) {}

    // Compiles a deferred include of a whole grammar; -1 when it is missing or would have been dropped.
    int include_deferred(const std::string& scope) {
        // The root grammar's repository is the include site, so the included grammar's "$base" is
        // the root grammar.
        IncludedGrammar* ext = external(scope, grammars_.front().repo);
        if (!ext) return -1;
        int id = compile(*ext->raw, ext->repo);
        return dropped(id) ? -1 : id;
    }

    bool build(std::string_view scope) {
        // The lookup returns an untyped pointer, which is read here as a JSON object.
        const Json* raw = static_cast<const Json*>(lookup_(scope));
        if (!raw || !raw->is_object()) return false;
        // The root is the first entry of grammars_, which include_deferred relies on through
        // front().
        auto& root = grammars_.emplace_back();
        root.raw = raw;
        root.repo.entries = member(*raw, "repository");
        root.repo.self = raw;
        root.repo.base = raw;
        g_.scope_name_ = std::string(scope);
        g_.add_rule();  // id 0 stays unused so that no rule id is falsy
        // done_ is indexed by rule id, so it grows in step with each add_rule.
        done_.push_back(true);
        g_.root_ = compile(*raw, root.repo);
        if (const Json* inj = member(*raw, "injections"); inj && inj->is_object()) {
            for (auto it = inj->begin(); it != inj->end(); ++it) {
                int id = compile(it.value(), root.repo);
                // One key can yield several matcher and priority pairs, all sharing the compiled
                // rule.
                for (auto& [matcher, priority] : compile_selector(it.key()))
                    g_.injections_.push_back(Injection{std::move(matcher), id, priority});
            }
            // The stable sort keeps file order among injections of equal priority.
            std::stable_sort(g_.injections_.begin(), g_.injections_.end(),
                             [](const Injection& a, const Injection& b) { return a.priority < b.priority; });
        }
        return true;
    }

private:
    bool is_grammar_object(const Json& desc) const {
        for (const auto& ig : grammars_)
            if (ig.raw == &desc) return true;
        return false;
    }

    int compile(const Json& desc, const Repo& repo) {
        // The id is recorded before the children are compiled, so a rule that includes itself,
        // directly or through others, gets the id of the rule still being built.
        if (auto it = ids_.find(&desc); it != ids_.end()) return it->second;
        int id = static_cast<int>(g_.rule_count_);
        ids_.emplace(&desc, id);
        // Rules live in fixed chunks and never move, so r stays valid while compiling children
        // adds more rules.
        Rule& r = g_.add_rule();
        // done_ stays false until compiling finishes, so dropped() never judges a rule that is
        // still being built.
        done_.push_back(false);
        r.id = id;
        if (is_grammar_object(desc)) {
            // A grammar's "$self": its top-level patterns under its scope name.
            r.kind = RuleKind::include_only;
            r.name = make_name(string_member(desc, "scopeName"));
            r.patterns = compile_patterns(member(desc, "patterns"), repo, r.has_missing_patterns);
            done_[static_cast<std::size_t>(id)] = true;
            return id;
        }
        r.name = make_name(string_member(desc, "name"));
        r.content_name = make_name(string_member(desc, "contentName"));
        const Json* match = member(desc, "match");
        const Json* begin = member(desc, "begin");
        const Json* captures = member(desc, "captures");
        // "match" wins over "begin". A truthy match that is not a string compiles as an empty
        // regex.
        if (truthy(match)) {
            r.kind = RuleKind::match;
            r.match = make_regex(match->is_string() ? match->get_ref<const std::string&>() : std::string());
            r.captures = compile_captures(captures, repo);
        } else if (!begin) {
            r.kind = RuleKind::include_only;
            const Repo* scope_repo = &repo;
            if (const Json* own = member(desc, "repository"); own && own->is_object()) {
                // The repos_ deque keeps the new Repo at a fixed address, since compiled children
                // may hold references to it.
                scope_repo = &repos_.emplace_back(Repo{own, &repo, repo.self, repo.base});
            }
            const Json* patterns = member(desc, "patterns");
            if (!patterns) {
                // A node with only an "include" becomes a one-entry pattern list, so it resolves
                // like any include; the list lives in synthesized_ at a fixed address.
                if (const std::string* inc = string_member(desc, "include"); inc && !inc->empty()) {
                    Json& synth = synthesized_.emplace_back(Json::array());
                    synth.push_back(Json{{"include", *inc}});
                    patterns = &synth;
                }
            }
            r.patterns = compile_patterns(patterns, *scope_repo, r.has_missing_patterns);
        } else {
            const Json* whilep = member(desc, "while");
            bool is_while = truthy(whilep);
            r.kind = is_while ? RuleKind::begin_while : RuleKind::begin_end;
            r.match = make_regex(begin->is_string() ? begin->get_ref<const std::string&>() : std::string());
            const Json* endp = is_while ? whilep : member(desc, "end");
            r.end = make_regex(truthy(endp) && endp->is_string() ? std::string_view(endp->get_ref<const std::string&>())
                                                                  : kNeverMatches);
            const Json* bc = member(desc, "beginCaptures");
            // beginCaptures, and endCaptures or whileCaptures below, fall back to the shared
            // "captures" when they are not truthy.
            r.captures = compile_captures(truthy(bc) ? bc : captures, repo);
            const Json* ec = member(desc, is_while ? "whileCaptures" : "endCaptures");
            r.end_captures = compile_captures(truthy(ec) ? ec : captures, repo);
            // applyEndPatternLast is ignored for while rules.
            r.apply_end_pattern_last = !is_while && truthy(member(desc, "applyEndPatternLast"));
            r.patterns = compile_patterns(member(desc, "patterns"), repo, r.has_missing_patterns);
        }
        done_[static_cast<std::size_t>(id)] = true;
        return id;
    }

    // Sets missing when any entry could not be resolved or was dropped; entries that are neither
    // includes nor objects count as missing too.
    std::vector<int> compile_patterns(const Json* patterns, const Repo& repo, bool& missing) {
        std::vector<int> out;
        if (!patterns || !patterns->is_array()) return out;
        for (const Json& p : *patterns) {
            int id = -1;
            const Json* inc = member(p, "include");
            if (truthy(inc) && inc->is_string()) {
                const std::string& target = inc->get_ref<const std::string&>();
                if (target == "$self" || target == "$base") {
                    const Json* rule = target == "$self" ? repo.self : repo.base;
                    if (rule) id = compile(*rule, grammar_repo(*rule, repo));
                } else if (target[0] == '#') {
                    // truthy() already ruled out an empty target, so target[0] exists.
                    if (const Json* rule = repo.find(std::string_view(target).substr(1))) id = compile(*rule, repo);
                } else {
                    // "source.js#expr" splits into scope "source.js" and repository entry "expr";
                    // without '#' the whole grammar is included.
                    auto sharp = target.find('#');
                    std::string scope = target.substr(0, sharp);
                    // A whole-grammar include of an embedded grammar that has not been loaded yet
                    // becomes a deferred placeholder. Once loaded, later includes compile it
                    // directly.
                    if (sharp == std::string::npos && !included_.count(scope) && embedded_grammar_exists(scope)) {
                        id = deferred(scope);
                    } else if (IncludedGrammar* ext = external(scope, repo)) {
                        if (sharp == std::string::npos) {
                            id = compile(*ext->raw, ext->repo);
                        } else if (ext->repo.entries) {
                            if (const Json* rule = member(*ext->repo.entries, target.substr(sharp + 1)))
                                id = compile(*rule, ext->repo);
                        }
                    }
                }
            } else if (p.is_object()) {
                id = compile(p, repo);
            }
            // Unresolved and dropped includes are left out, and missing then records the
            // shortfall.
            if (id < 0 || dropped(id)) continue;
            out.push_back(id);
        }
        missing = out.size() != patterns->size();
        return out;
    }

    // Match rules, deferred placeholders and rules still being compiled are never dropped; only a
    // finished container whose every pattern failed is.
    bool dropped(int id) const {
        const Rule& rule = g_.rule(id);
        return done_[static_cast<std::size_t>(id)] && rule.kind != RuleKind::match && rule.has_missing_patterns &&
               rule.patterns.empty() && rule.deferred_scope.empty();
    }

    // One placeholder per grammar, resolved by Grammar::resolve_deferred. Every include site shares the root
    // grammar as "$base", so one rule serves them all.
    int deferred(const std::string& scope) {
        if (auto it = deferred_.find(scope); it != deferred_.end()) return it->second;
        int id = static_cast<int>(g_.rule_count_);
        Rule& r = g_.add_rule();
        r.id = id;
        r.kind = RuleKind::include_only;
        r.deferred_scope = scope;
        done_.push_back(true);
        deferred_.emplace(scope, id);
        return id;
    }

    // "$self" and "$base" are compiled against their own grammar's repository.
    const Repo& grammar_repo(const Json& grammar, const Repo& fallback) {
        for (const auto& ig : grammars_)
            if (ig.raw == &grammar) return ig.repo;
        return fallback;
    }

    Captures compile_captures(const Json* captures, const Repo& repo) {
        Captures out;
        if (!captures || !(captures->is_object() || captures->is_array())) return out;
        // Indexes outside 0..1000 and non-object entries are skipped. out grows to the highest
        // index, and gaps stay default CaptureRules.
        auto add = [&](long index, const Json& c) {
            if (index < 0 || index > 1000 || !c.is_object()) return;
            if (static_cast<std::size_t>(index) >= out.size()) out.resize(static_cast<std::size_t>(index) + 1);
            CaptureRule cr;
            cr.name = make_name(string_member(c, "name"));
            cr.content_name = make_name(string_member(c, "contentName"));
            // The capture object itself is compiled as a rule, so its patterns retokenize the
            // captured text.
            if (truthy(member(c, "patterns"))) cr.retokenize = compile(c, repo);
            out[static_cast<std::size_t>(index)] = std::move(cr);
        };
        if (captures->is_array()) {
            long i = 0;
            for (const Json& c : *captures) add(i++, c);
        } else {
            for (auto it = captures->begin(); it != captures->end(); ++it) {
                const std::string& key = it.key();
                std::size_t n = 0;
                while (n < key.size() && key[n] >= '0' && key[n] <= '9') ++n;
                // Only keys with one to four leading digits count, read from those digits: "12abc"
                // is index 12, and "abc" and "12345" are skipped. Four digits keep stol within
                // range.
                if (n == 0 || n > 4) continue;
                add(std::stol(key.substr(0, n)), it.value());
            }
        }
        return out;
    }

    // Loaded grammars are cached by scope, so the first include site fixes the grammar's "$base".
    IncludedGrammar* external(const std::string& scope, const Repo& site) {
        if (auto it = included_.find(scope); it != included_.end()) return it->second;
        const Json* raw = static_cast<const Json*>(lookup_(scope));
        if (!raw || !raw->is_object()) return nullptr;
        auto& ig = grammars_.emplace_back();
        ig.raw = raw;
        ig.repo.entries = member(*raw, "repository");
        ig.repo.self = raw;
        ig.repo.base = site.base;
        included_.emplace(scope, &ig);
        return &ig;
    }

    // deferred_ maps scope to placeholder id, ids_ maps JSON node to rule id, and included_ points
    // into grammars_, whose deque keeps each entry at a fixed address.
    Grammar& g_;
    RawGrammarLookup lookup_;
    std::unordered_map<std::string, int> deferred_;
    std::unordered_map<const Json*, int> ids_;
    std::vector<bool> done_;
    std::deque<IncludedGrammar> grammars_;
    std::unordered_map<std::string, IncludedGrammar*> included_;
    std::deque<Repo> repos_;
    std::deque<Json> synthesized_;
};

// Returns null when the lookup has no object for the root scope.
std::unique_ptr<Grammar> compile_grammar(std::string_view scope, const RawGrammarLookup& lookup) {
    std::unique_ptr<Grammar> g(new Grammar());
    g->builder_ = std::make_unique<GrammarBuilder>(*g, lookup);
    if (!g->builder_->build(scope)) return nullptr;
    return g;
}

// Reserving the chunk table up front means adding chunks never reallocates it.
Grammar::Grammar() { rule_chunks_.reserve(kMaxRuleChunks); }

// Starts a new chunk every kRuleChunk rules and throws once kMaxRuleChunks are full; earlier rules
// never move.
Rule& Grammar::add_rule() {
    if (rule_count_ % kRuleChunk == 0) {
        if (rule_chunks_.size() == kMaxRuleChunks) throw std::length_error("grammar has too many rules");
        rule_chunks_.push_back(std::make_unique<Rule[]>(kRuleChunk));
    }
    std::size_t i = rule_count_++;
    return rule_chunks_[i / kRuleChunk][i % kRuleChunk];
}

void Grammar::resolve_deferred(const Rule& rule) const {
    Rule& r = mutable_rule(rule.id);
    // The scope is cleared before compiling, so collect_patterns reaching this rule again does not
    // resolve it twice. If the include fails, the placeholder keeps no patterns.
    std::string scope = std::move(r.deferred_scope);
    r.deferred_scope.clear();
    int id = builder_->include_deferred(scope);
    if (id >= 0) r.patterns = {id};
}

namespace {
void free_set(OnigRegSet* set) {
    // The regexes belong to the grammar: take them out (which frees only their regions) before the set goes.
    for (int n = onig_regset_number_of_regex(set); n > 0; --n) onig_regset_replace(set, n - 1, nullptr);
    onig_regset_free(set);
}
}  // namespace

// The pool is locked only while taking a set; a new set is built outside the lock. Returns null
// when any regex fails to compile or the set cannot be made.
OnigRegSetStruct* Scanner::take_set() const {
    {
        std::lock_guard lock(pool_mutex_);
        if (!pool_.empty()) {
            OnigRegSet* set = pool_.back();
            pool_.pop_back();
            return set;
        }
    }
    std::vector<OnigRegex> regexes;
    for (const auto& e : entries) {
        OnigRegex regex = e.regex->get();
        if (!regex) return nullptr;
        regexes.push_back(regex);
    }
    OnigRegSet* set = nullptr;
    if (onig_regset_new(&set, static_cast<int>(regexes.size()), regexes.data()) != ONIG_NORMAL) return nullptr;
    return set;
}

void Scanner::give_back_set(OnigRegSetStruct* set) const {
    std::lock_guard lock(pool_mutex_);
    pool_.push_back(set);
}

Scanner::~Scanner() {
    for (OnigRegSet* set : pool_) free_set(set);
}

Grammar::~Grammar() = default;

LazyRegex::~LazyRegex() {
    if (regex_) onig_free(regex_);
}

// The state is checked again under the lock, so each regex is compiled at most once. A failed
// compile still marks the state done, leaving regex_ null for good.
re_pattern_buffer* LazyRegex::compile() const {
    std::lock_guard lock(mutex_);
    if (state_.load(std::memory_order_relaxed) == kPending) {
        OnigRegex regex = nullptr;
        OnigErrorInfo info;
        auto* p = reinterpret_cast<const OnigUChar*>(source_.data());
        if (onig_new(&regex, p, p + source_.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                     ONIG_SYNTAX_ONIGURUMA, &info) == ONIG_NORMAL)
            regex_ = regex;
        state_.store(1, std::memory_order_release);
    }
    return regex_;
}

// Flattens container rules into their patterns in order and stops at the first pattern-bearing
// rule of each branch.
void Grammar::collect_patterns(const Rule& rule, std::vector<std::pair<const RegexSource*, int>>& out,
                               std::vector<bool>& seen) const {
    switch (rule.kind) {
        case RuleKind::match:
        case RuleKind::begin_end:
        case RuleKind::begin_while:
            out.emplace_back(&rule.match, rule.id);
            return;
        case RuleKind::include_only:
            if (!rule.deferred_scope.empty()) resolve_deferred(rule);
            // Resolving a deferred include can add rules, so seen is resized only after it.
            if (seen.size() < rule_count_) seen.resize(rule_count_, false);
            // A rule met again adds only patterns that would never win, and a cycle would never end.
            if (seen[static_cast<std::size_t>(rule.id)]) return;
            seen[static_cast<std::size_t>(rule.id)] = true;
            for (int p : rule.patterns) collect_patterns(this->rule(p), out, seen);
            return;
    }
}

// Regexes are shared across scanners by their source text in regexes_. For the replaced entry, the
// \A and \G flags are recomputed from the substituted text.
const Scanner* Grammar::build_scanner(const std::vector<std::pair<const RegexSource*, int>>& sources,
                                      const std::string* replaced_source, std::size_t replaced_index) const {
    auto scanner = std::make_unique<Scanner>();
    scanner->entries.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const RegexSource& rs = *sources[i].first;
        const std::string& src = (i == replaced_index && replaced_source) ? *replaced_source : rs.source;
        bool uses_a = rs.has_begin_string;
        bool uses_g = rs.has_search_start;
        if (i == replaced_index && replaced_source) {
            uses_a = src.find("\\A") != std::string::npos;
            uses_g = src.find("\\G") != std::string::npos;
        }
        const CompiledRegex* compiled = nullptr;
        if (auto it = regexes_.find(src); it != regexes_.end()) {
            compiled = &it->second;
        } else {
            CompiledRegex c;
            c.regex = std::make_unique<LazyRegex>(src);
            c.id = static_cast<int>(regexes_.size());
            c.g_splits = search_start_only_tested_at_attempts(src);
            c.start_anchored = starts_at_anchor(src);
            c.has_first = first_bytes(src, c.first);
            c.has_need = needed_bytes(src, c.need);
            compiled = &regexes_.emplace(src, std::move(c)).first->second;
        }
        if (compiled) {
            Scanner::Entry entry;
            entry.regex = compiled->regex.get();
            entry.regex_id = compiled->id;
            entry.rule = sources[i].second;
            entry.uses_begin_string = uses_a;
            entry.uses_search_start = uses_g;
            entry.g_splits = uses_g && compiled->g_splits;
            entry.start_anchored = compiled->start_anchored;
            entry.has_first = compiled->has_first;
            entry.first = compiled->first;
            entry.has_need = compiled->has_need;
            entry.need = compiled->need;
            scanner->entries.push_back(entry);
        }
    }
    // The count is stored only after the scanner is in scanners_.
    scanner->id = scanner_count_.load(std::memory_order_relaxed);
    const Scanner* result = scanner.get();
    scanners_.push_back(std::move(scanner));
    scanner_count_.store(result->id + 1, std::memory_order_release);
    return result;
}

// A begin_end rule whose end has back references gets one scanner per resolved end source, cached
// in resolved_scanners; every other rule caches one scanner in rule.scanner. Example: end "^\1$"
// with the captured text "EOF" resolves to "^EOF$", one scanner per distinct delimiter.
const Scanner* Grammar::scanner_for(const Rule& rule, const std::string* end_source) const {
    bool resolved = rule.kind == RuleKind::begin_end && rule.end.has_back_references;
    // Unlocked fast path; the lookup is repeated under the lock, since another thread may have
    // built the scanner in between.
    if (!resolved)
        if (const Scanner* s = rule.scanner.load(std::memory_order_acquire)) return s;
    std::lock_guard lock(mutex_);
    // Without an end source, the never-matching pattern stands in as the key and source.
    std::string source = end_source ? *end_source : std::string(kNeverMatches);
    if (resolved) {
        if (auto it = rule.resolved_scanners.find(source); it != rule.resolved_scanners.end()) return it->second;
    } else if (const Scanner* s = rule.scanner.load(std::memory_order_acquire)) {
        return s;
    }
    std::vector<std::pair<const RegexSource*, int>> sources;
    std::vector<bool> seen(rule_count_, false);
    std::size_t end_index = std::string::npos;
    if (rule.kind == RuleKind::match) {
        sources.emplace_back(&rule.match, rule.id);
    } else if (rule.kind == RuleKind::include_only) {
        collect_patterns(rule, sources, seen);
    } else {
        for (int p : rule.patterns) collect_patterns(this->rule(p), sources, seen);
        // The end pattern goes first, so it wins ties with the inner patterns, unless
        // applyEndPatternLast puts it last.
        if (rule.kind == RuleKind::begin_end) {
            if (rule.apply_end_pattern_last) {
                end_index = sources.size();
                sources.emplace_back(&rule.end, kEndRule);
            } else {
                end_index = 0;
                sources.insert(sources.begin(), {&rule.end, kEndRule});
            }
        }
    }
    const Scanner* s = build_scanner(sources, resolved ? &source : nullptr, end_index);
    auto& mutable_rule = const_cast<Rule&>(rule);
    if (resolved) mutable_rule.resolved_scanners.emplace(source, s);
    else mutable_rule.scanner.store(s, std::memory_order_release);
    return s;
}

// A while rule's scanner holds only its while pattern, cached like end scanners: per resolved
// source when it has back references, otherwise once on the rule.
const Scanner* Grammar::while_scanner_for(const Rule& rule, const std::string* while_source) const {
    bool resolved = rule.end.has_back_references;
    if (!resolved)
        if (const Scanner* s = rule.while_scanner.load(std::memory_order_acquire)) return s;
    std::lock_guard lock(mutex_);
    std::string source = while_source ? *while_source : std::string(kNeverMatches);
    if (resolved) {
        if (auto it = rule.resolved_while_scanners.find(source); it != rule.resolved_while_scanners.end())
            return it->second;
    } else if (const Scanner* s = rule.while_scanner.load(std::memory_order_acquire)) {
        return s;
    }
    std::vector<std::pair<const RegexSource*, int>> sources{{&rule.end, kWhileRule}};
    const Scanner* s = build_scanner(sources, resolved ? &source : nullptr, 0);
    auto& mutable_rule = const_cast<Rule&>(rule);
    if (resolved) mutable_rule.resolved_while_scanners.emplace(source, s);
    else mutable_rule.while_scanner.store(s, std::memory_order_release);
    return s;
}


// Replaces "$n", "${n:/downcase}" and "${n:/upcase}" with the text of group n, with leading dots
// removed. Example: "entity.${1:/downcase}" with group 1 "Foo" gives "entity.foo".
std::string replace_captures(std::string_view name, std::string_view line,
                             const std::vector<std::pair<int, int>>& captures) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        if (name[i] == '$' && i + 1 < name.size()) {
            std::size_t j = i + 1;
            int command = 0;  // 1 downcase, 2 upcase
            std::size_t num_start, num_end;
            bool ok = false;
            if (name[j] >= '0' && name[j] <= '9') {
                num_start = j;
                while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
                num_end = j;
                ok = true;
            } else if (name[j] == '{') {
                num_start = ++j;
                while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
                num_end = j;
                auto rest = name.substr(j);
                // 11 and 9 are the lengths of ":/downcase}" and ":/upcase}".
                if (num_end > num_start && rest.starts_with(":/downcase}")) command = 1, j += 11, ok = true;
                else if (num_end > num_start && rest.starts_with(":/upcase}")) command = 2, j += 9, ok = true;
            }
            if (ok) {
                std::size_t n = 0;
                // Accumulation stops once n reaches 100000, so a long digit run cannot overflow.
                for (std::size_t k = num_start; k < num_end && n < 100000; ++k) n = n * 10 + (name[k] - '0');
                if (n < captures.size()) {
                    // An unmatched group reads as empty text, as in the reference engine.
                    std::string_view text;
                    if (captures[n].first >= 0)
                        text = line.substr(static_cast<std::size_t>(captures[n].first),
                                           static_cast<std::size_t>(captures[n].second - captures[n].first));
                    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
                    for (char c : text) {
                        if (command == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                        if (command == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                        out += c;
                    }
                    i = j;
                    continue;
                }
                // A reference to a group past the end of captures is copied as written.
                out.append(name.substr(i, j - i));
                i = j;
                continue;
            }
        }
        out += name[i++];
    }
    return out;
}

// Replaces each "\n" in an end or while source with group n's text, escaping regex metacharacters:
// "a+b" becomes "a\+b". The whole digit run is the group number, and unmatched or out-of-range
// groups vanish.
std::string resolve_back_references(std::string_view source, std::string_view line,
                                    const std::vector<std::pair<int, int>>& captures) {
    static constexpr std::string_view special = "-\\{}*+?|^$.,[]()# \t\n\r\v\f";
    std::string out;
    std::size_t i = 0;
    while (i < source.size()) {
        if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] >= '0' && source[i + 1] <= '9') {
            std::size_t j = i + 1;
            std::size_t n = 0;
            while (j < source.size() && source[j] >= '0' && source[j] <= '9') {
                if (n < 100000) n = n * 10 + static_cast<std::size_t>(source[j] - '0');
                ++j;
            }
            if (n < captures.size() && captures[n].first >= 0) {
                auto text = line.substr(static_cast<std::size_t>(captures[n].first),
                                        static_cast<std::size_t>(captures[n].second - captures[n].first));
                for (char c : text) {
                    if (special.find(c) != std::string_view::npos) out += '\\';
                    out += c;
                }
            }
            i = j;
            continue;
        }
        out += source[i++];
    }
    return out;
}

}  // namespace tavelo::highlight::detail
