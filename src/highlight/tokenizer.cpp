// The tokenizing loop. It mirrors the reference TextMate engine step for step (including its guards against
// grammars that loop without advancing), because grammars are tuned against exactly that behaviour.

#include <oniguruma.h>

#include "highlight/tokenizer.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "common/text.h"

namespace tavelo::highlight::detail {

namespace {
// Backtracking limits per search: far above what any sane line needs, low enough that a pathological pattern on a
// long line fails (and the block falls back to plain escaped text) instead of hanging a rendering.
constexpr unsigned long kRetryLimitInMatch = 1'000'000;
constexpr unsigned long kRetryLimitInSearch = 10'000'000;
// A regex set searches position by position and keeps nothing between searches: on a long line that reads the same
// stretches again for every token, so such lines are searched regex by regex, with their last matches kept.
constexpr std::size_t kSetMaxTextBytes = 512;
// A scanner's regexes are searched either each on its own, with its last match kept (few patterns, or patterns that
// match far apart), or together as a regex set, position by position (many patterns that all match often). Unless a
// tokenizer is told which, the first one that searches a scanner often enough times both ways, and the faster one is
// kept for all later ones.
constexpr std::uint32_t kProbeWarmup = 8;
constexpr std::uint32_t kProbeCalls = 32;

// More characters than kMaxTokenizedLineChars, not counting the line feed at the end.
bool too_long(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::size_t chars = 0;
    for (char c : line)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > kMaxTokenizedLineChars) return true;
    return false;
}
}  // namespace

Tokenizer::Tokenizer(const Grammar& grammar, TokenSink& sink, SearchStrategy strategy)
    : grammar_(grammar), sink_(sink), strategy_(strategy) {
    match_param_ = onig_new_match_param();
    onig_initialize_match_param(match_param_);
    onig_set_retry_limit_in_match_of_match_param(match_param_, kRetryLimitInMatch);
    onig_set_retry_limit_in_search_of_match_param(match_param_, kRetryLimitInSearch);
}

Tokenizer::~Tokenizer() {
    for (auto& level : matches_)
        for (auto& c : level) {
            if (c.region) onig_region_free(c.region, 1);
            if (c.anchor_region) onig_region_free(c.anchor_region, 1);
        }
    for (auto& state : scanners_)
        if (state.set) state.owner->give_back_set(state.set);
    onig_free_match_param(match_param_);
}

Tokenizer::Frame* Tokenizer::new_frame(const Frame& f) {
    Frame* frame = &frames_.emplace_back(f);
    link(*frame);
    return frame;
}

void Tokenizer::link(Frame& f) const {
    f.line = line_no_;
    if (grammar_.rule(f.rule).kind == RuleKind::begin_while) f.while_link = &f;
    else f.while_link = f.parent ? f.parent->while_link : nullptr;
}

const ScopeNode* Tokenizer::push_part(const ScopeNode* base, std::string_view part) {
    return &nodes_.emplace_back(ScopeNode{base, part, base ? base->depth + 1 : 0});
}

const ScopeNode* Tokenizer::push(const ScopeNode* base, const ScopeName& name, std::string_view text,
                                 const Captures& caps) {
    if (!name.present) return base;
    if (!name.capturing) {
        for (const auto& part : name.parts) base = push_part(base, part);
        return base;
    }
    std::string_view resolved = strings_.emplace_back(replace_captures(name.text, text, caps));
    while (!resolved.empty()) {
        auto space = resolved.find(' ');
        if (space != 0) base = push_part(base, resolved.substr(0, space));
        if (space == std::string_view::npos) break;
        resolved.remove_prefix(space + 1);
    }
    return base;
}

void Tokenizer::produce(const ScopeNode* scopes, int end) {
    if (last_end_ >= end) return;
    auto begin = static_cast<std::size_t>(last_end_);
    auto stop = std::min(static_cast<std::size_t>(end), emit_limit_);
    if (begin < stop) sink_.token(line_, begin, stop, scopes);
    last_end_ = end;
}

const std::vector<std::string_view>& Tokenizer::scope_names(const ScopeNode* scopes) {
    if (scopes == scope_names_of_) return scope_names_;  // most searches happen under the same scopes as the last
    scope_names_of_ = scopes;
    scope_names_.clear();
    for (const ScopeNode* n = scopes; n; n = n->parent) scope_names_.push_back(n->name);
    std::reverse(scope_names_.begin(), scope_names_.end());
    return scope_names_;
}

bool Tokenizer::same_rule(const Frame* before, const Frame* pushed) const {
    for (const Frame* el = before; el && enter_pos(*el) == enter_pos(*pushed); el = el->parent)
        if (el->rule == pushed->rule) return true;
    return false;
}

bool Tokenizer::feed(std::string_view line) {
    if (!is_valid_utf8(line)) return false;
    if (!stack_) {
        const ScopeNode* root = push_part(nullptr, grammar_.scope_name());
        stack_ = new_frame(Frame{nullptr, grammar_.root_rule(), -1, -1, false, nullptr, nullptr, root, root});
    }
    if (line.size() > kMaxTokenizedLineChars && too_long(line)) {
        // Plain text under the scopes open before it; the next line goes on from the state before this one.
        ++line_no_;
        if (!line.empty()) sink_.token(line, 0, line.size(), stack_->content_scopes);
        return true;
    }
    line_.assign(line);
    emit_limit_ = line.size();
    // Grammars expect every line to end with its line feed; a last line without one gets it for matching only.
    if (line_.empty() || line_.back() != '\n') line_ += '\n';
    last_end_ = 0;
    bool first = first_line_;
    ++line_no_;  // the positions where the open frames were entered no longer hold
    text_id_ = ++text_counter_;
    line_bytes_.reset();
    for (char c : line_) line_bytes_.set(static_cast<unsigned char>(c));
    // ^ matches after every line feed: only in a text with none before its end is the line start at 0 alone.
    one_line_ = line_.find('\n') == line_.size() - 1;
    bool ok = true;
    Frame* next = tokenize(line_, first, 0, stack_, true, ok);
    if (!ok) return false;
    stack_ = next;
    first_line_ = false;
    return true;
}

const Scanner* Tokenizer::scanner_of(const Frame& frame) {
    if (!frame.scanner)
        const_cast<Frame&>(frame).scanner = grammar_.scanner_for(grammar_.rule(frame.rule), frame.end_source);
    return frame.scanner;
}

Tokenizer::Frame* Tokenizer::tokenize(std::string_view text, bool first_line, int pos, Frame* stack,
                                      bool check_while_rules, bool& ok) {
    const int len = static_cast<int>(text.size());
    int anchor = -1;
    if (check_while_rules) {
        stack = check_while(text, first_line, pos, anchor, stack, ok);
        if (!ok) return stack;
    }
    Match m;
    while (true) {
        if (!match_rule_or_injections(text, first_line, pos, stack, anchor, m, ok)) {
            if (!ok) return stack;
            produce(stack->content_scopes, len);
            return stack;
        }
        const int start = m.captures[0].first;
        const int end = m.captures[0].second;
        const bool advanced = end > pos;

        if (m.rule == kEndRule) {
            const Rule& popped_rule = grammar_.rule(stack->rule);
            produce(stack->content_scopes, start);
            stack->content_scopes = stack->name_scopes;
            if (!handle_captures(text, first_line, stack, m.captures, popped_rule.end_captures)) return ok = false, stack;
            produce(stack->content_scopes, end);
            Frame* popped = stack;
            stack = popped->parent;
            anchor = anchor_pos(*popped);
            if (!advanced && enter_pos(*popped) == pos) {
                // Popped without advancing where it was pushed: stay in the rule for the rest of the line.
                stack = popped;
                produce(stack->content_scopes, len);
                return stack;
            }
        } else {
            const Rule& rule = grammar_.rule(m.rule);
            produce(stack->content_scopes, start);
            Frame* before = stack;
            const ScopeNode* name_scopes = push(stack->content_scopes, rule.name, text, m.captures);
            Frame pushed{stack, m.rule, pos, anchor, end == len, nullptr, nullptr, name_scopes, name_scopes};
            link(pushed);
            if (rule.kind == RuleKind::begin_end || rule.kind == RuleKind::begin_while) {
                stack = new_frame(pushed);
                if (!handle_captures(text, first_line, stack, m.captures, rule.captures)) return ok = false, stack;
                produce(stack->content_scopes, end);
                anchor = end;
                stack->content_scopes = push(name_scopes, rule.content_name, text, m.captures);
                if (rule.end.has_back_references)
                    stack->end_source = &strings_.emplace_back(resolve_back_references(rule.end.source, text, m.captures));
                if (!advanced && same_rule(before, stack)) {
                    // The same rule again at the same place: it would loop forever.
                    stack = stack->parent;
                    produce(stack->content_scopes, len);
                    return stack;
                }
            } else {
                // A match rule is pushed only for its captures and popped at once.
                if (!handle_captures(text, first_line, &pushed, m.captures, rule.captures)) return ok = false, stack;
                produce(pushed.content_scopes, end);
                if (!advanced) {
                    // An empty match: the reference engine leaves the enclosing rule too.
                    if (stack->parent) stack = stack->parent;
                    produce(stack->content_scopes, len);
                    return stack;
                }
            }
        }
        if (end > pos) {
            pos = end;
            first_line = false;
        }
    }
}

Tokenizer::Frame* Tokenizer::check_while(std::string_view text, bool& first_line, int& pos, int& anchor,
                                         Frame* stack, bool& ok) {
    anchor = stack->begin_captured_eol ? 0 : -1;
    // Outermost first. The list is a member because check_while runs on every line.
    auto& while_frames = while_frames_;
    while_frames.clear();
    for (Frame* f = stack->while_link; f; f = f->parent ? f->parent->while_link : nullptr) while_frames.push_back(f);
    Match m;
    for (auto it = while_frames.rbegin(); it != while_frames.rend(); ++it) {
        Frame* wf = *it;
        const Rule& rule = grammar_.rule(wf->rule);
        const Scanner* scanner = grammar_.while_scanner_for(rule, wf->end_source);
        if (!search(*scanner, text, pos, first_line, pos == anchor, m, ok)) {
            if (!ok) return stack;
            return wf->parent;
        }
        produce(wf->content_scopes, m.captures[0].first);
        if (!handle_captures(text, first_line, wf, m.captures, rule.end_captures)) return ok = false, stack;
        produce(wf->content_scopes, m.captures[0].second);
        anchor = m.captures[0].second;
        if (m.captures[0].second > pos) {
            pos = m.captures[0].second;
            first_line = false;
        }
    }
    return stack;
}

bool Tokenizer::match_rule_or_injections(std::string_view text, bool first_line, int pos, const Frame* stack,
                                         int anchor, Match& out, bool& ok) {
    bool found = search(*scanner_of(*stack), text, pos, first_line, pos == anchor, out, ok);
    if (!ok) return false;
    const auto& injections = grammar_.injections();
    if (injections.empty()) return found;

    const auto& scopes = scope_names(stack->content_scopes);
    Match& best = injection_best_;
    int best_start = INT_MAX;
    int best_priority = 0;
    bool have = false;
    Match& m = injection_match_;
    for (const auto& injection : injections) {
        if (!injection.matcher(scopes)) continue;
        const Scanner* scanner = grammar_.scanner_for(grammar_.rule(injection.rule), nullptr);
        if (!search(*scanner, text, pos, first_line, pos == anchor, m, ok)) {
            if (!ok) return false;
            continue;
        }
        if (m.captures[0].first >= best_start) continue;
        best_start = m.captures[0].first;
        std::swap(best, m);
        best_priority = injection.priority;
        have = true;
        if (best_start == pos) break;
    }
    if (!have) return found;
    if (!found || best_start < out.captures[0].first || (best_priority == -1 && best_start == out.captures[0].first))
        std::swap(out, best);
    return true;
}

bool Tokenizer::search(const Scanner& scanner, std::string_view text, int pos, bool allow_a, bool allow_g,
                       Match& out, bool& ok) {
    auto slot = static_cast<std::size_t>(scanner.id);
    if (slot >= scanners_.size()) scanners_.resize(slot + 1);
    ScannerState& state = scanners_[slot];

    OnigOptionType options = ONIG_OPTION_NONE;
    if (!allow_a) options |= ONIG_OPTION_NOT_BEGIN_STRING;
    if (!allow_g) options |= ONIG_OPTION_NOT_BEGIN_POSITION;
    if (!state.decided) {
        // A forced way is this tokenizer's alone: it neither reads nor sets what probing found for the process.
        if (strategy_ != SearchStrategy::probe) {
            state.decided = true;
            state.use_set = strategy_ == SearchStrategy::regex_set;
        } else if (int known = scanner.strategy.load(std::memory_order_relaxed)) {
            state.decided = true;
            state.use_set = known == 2;
        }
    }
    if (strategy_ == SearchStrategy::probe && text.size() > kSetMaxTextBytes)
        return search_each(scanner, state, text, pos, options, out, ok);
    if (state.decided) {
        return state.use_set ? search_set(scanner, state, text, pos, options, out, ok)
                             : search_each(scanner, state, text, pos, options, out, ok);
    }
    // Warm the caches first, then time each way on the same kind of work: the two take turns, so that both meet the
    // same lines and positions (the first searches on a line cost more than the later ones).
    std::uint32_t call = state.calls++;
    bool with_set = call >= kProbeWarmup && (call - kProbeWarmup) % 2 == 1;
    auto t0 = std::chrono::steady_clock::now();
    bool found = with_set ? search_set(scanner, state, text, pos, options, out, ok)
                          : search_each(scanner, state, text, pos, options, out, ok);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    if (call >= kProbeWarmup) (with_set ? state.set_ns : state.loop_ns) += ns;
    if (state.calls == kProbeWarmup + 2 * kProbeCalls) {
        state.decided = true;
        // A set must win clearly: where both are close, the timing is mostly noise, and a set that loses on other
        // text loses much more than searching each regex does.
        state.use_set = state.set_ns * 10 < state.loop_ns * 9;
        scanner.strategy.store(state.use_set ? 2 : 1, std::memory_order_relaxed);
    }
    return found;
}

bool Tokenizer::search_each(const Scanner& scanner, ScannerState&, std::string_view text, int pos,
                            unsigned options, Match& out, bool& ok) {
    const std::size_t count = scanner.entries.size();
    const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = str + text.size();
    const int len = static_cast<int>(text.size());
    const bool g_allowed = (options & ONIG_OPTION_NOT_BEGIN_POSITION) == 0;

    // The part of the options that an entry's result depends on.
    auto key = [](const Scanner::Entry& entry, unsigned opts) {
        unsigned k = 0;
        if (entry.uses_begin_string) k |= opts & ONIG_OPTION_NOT_BEGIN_STRING;
        if (entry.uses_search_start) k |= opts & ONIG_OPTION_NOT_BEGIN_POSITION;
        return k;
    };
    // The first match at or after an earlier position is still the first one from here, unless it lies before here.
    // While \G may match where the search starts, the result holds for that start alone.
    auto usable = [&](const Scanner::Entry& entry, const CacheEntry& c, int from, unsigned opts) {
        if (c.text_id != text_id_ || c.from > from || (c.start >= 0 && c.start < from) || c.options != key(entry, opts))
            return false;
        return !entry.uses_search_start || (opts & ONIG_OPTION_NOT_BEGIN_POSITION) || c.from == from;
    };
    auto cache_of = [&](const Scanner::Entry& entry) -> CacheEntry& {
        auto slot = static_cast<std::size_t>(entry.regex_id);
        if (match_level_ >= matches_.size()) matches_.resize(match_level_ + 1);
        auto& level = matches_[match_level_];
        if (slot >= level.size()) level.resize(slot + 1);
        return level[slot];
    };
    constexpr int kNone = -1;         // no match at or after `from`
    constexpr int kNoneBefore = -2;   // no match before the bound (and nothing known past it)
    // The first match of an entry at or after `from`, from its cache or by searching; matches at or past `bound`
    // cannot win, so a search that first bytes show to end there is not made.
    // The first position at or after `from` whose byte is in `bytes` (`len` when there is none); a set that
    // shares no byte with the line is answered without reading it.
    auto first_byte_of = [&](const std::bitset<256>& bytes, int from) {
        if ((bytes & line_bytes_).none()) return len;
        int p = from;
        while (p < len && !bytes[static_cast<unsigned char>(text[static_cast<std::size_t>(p)])]) ++p;
        return p;
    };
    auto first_match = [&](const Scanner::Entry& entry, CacheEntry& c, int from, unsigned opts, int bound) -> int {
        if (usable(entry, c, from, opts)) return c.start;
        if (from > len) return kNone;
        if (entry.has_need) {
            // Without a byte the pattern needs from here on, it cannot match from here on.
            if (c.need_text_id != text_id_ || from < c.need_from || from > c.need_at) {
                c.need_text_id = text_id_;
                c.need_from = from;
                c.need_at = first_byte_of(entry.need, from);
            }
            if (c.need_at >= len) {
                c.text_id = text_id_;
                c.from = from;
                c.start = kNone;
                c.options = key(entry, opts);
                return kNone;
            }
        }
        if (entry.has_first) {
            // The first position from here whose byte can start a match; kept, so that no stretch is read twice.
            if (c.scan_text_id != text_id_ || from < c.scan_from || from > c.scan_to) {
                c.scan_text_id = text_id_;
                c.scan_from = from;
                c.scan_to = first_byte_of(entry.first, from);
            }
            if (c.scan_to >= bound) {
                if (c.scan_to < len) return kNoneBefore;
                c.text_id = text_id_;
                c.from = from;
                c.start = kNone;
                c.options = key(entry, opts);
                return kNone;
            }
        }
        if (!c.region) c.region = onig_region_new();
        OnigRegex regex = entry.regex->get();
        if (!regex) return ok = false, kNone;
        int rc = onig_search_with_param(regex, str, end, str + from, end, c.region, opts, match_param_);
        if (rc < 0 && rc != ONIG_MISMATCH) return ok = false, kNone;
        c.text_id = text_id_;
        c.from = from;
        c.start = rc == ONIG_MISMATCH ? kNone : rc;
        c.options = key(entry, opts);
        return c.start;
    };

    // The best match is the leftmost, the earlier pattern on a tie. The matches already known bound the others: a
    // pattern that could only match after the best one known is not searched at all.
    int best = -1;
    int best_start = INT_MAX;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& entry = scanner.entries[i];
        if (entry.start_anchored || (entry.g_splits && g_allowed)) continue;
        const CacheEntry& c = cache_of(entry);
        if (c.start >= 0 && c.start < best_start && usable(entry, c, pos, options)) {
            best = static_cast<int>(i);
            best_start = c.start;
            if (best_start == pos) break;
        }
    }
    const OnigRegion* best_region = best < 0 ? nullptr : cache_of(scanner.entries[static_cast<std::size_t>(best)]).region;
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        if (index == best) continue;
        // Past the best pattern, only a match that starts strictly before the best one wins.
        if (best >= 0 && (index > best ? best_start - 1 : best_start) < pos) {
            if (index > best) break;
            continue;
        }
        const auto& entry = scanner.entries[i];
        CacheEntry& c = cache_of(entry);
        const int bound = best < 0 ? len : std::min(len, (index > best ? best_start : best_start + 1));
        int start = kNone;
        const OnigRegion* region = c.region;
        if (entry.start_anchored && one_line_) {
            // Only one position can match, so a single match attempt there replaces the search of the line. Past
            // the line's start, that is where \G holds, so a pattern without \G is not tried there at all.
            if (pos > 0 && (!g_allowed || (!entry.uses_search_start && pos < len))) continue;
            if (!c.region) c.region = onig_region_new();
            region = c.region;
            c.text_id = 0;
            OnigRegex regex = entry.regex->get();
            if (!regex) return ok = false;
            int rc = onig_match_with_param(regex, str, end, str + pos, c.region, options, match_param_);
            if (rc == ONIG_MISMATCH) continue;
            if (rc < 0) return ok = false;
            start = pos;
        } else if (entry.g_splits && g_allowed) {
            // \G holds only where this search starts: one match attempt there, else the first match after it with
            // \G off, which later searches from other starts can reuse.
            if (pos < len && (!entry.has_first || entry.first[static_cast<unsigned char>(text[static_cast<std::size_t>(pos)])])) {
                if (!c.anchor_region) c.anchor_region = onig_region_new();
                OnigRegex regex = entry.regex->get();
                if (!regex) return ok = false;
                int rc = onig_match_with_param(regex, str, end, str + pos, c.anchor_region, options, match_param_);
                if (rc >= 0) {
                    start = pos;
                    region = c.anchor_region;
                } else if (rc != ONIG_MISMATCH) {
                    return ok = false;
                }
            }
            if (start < 0) {
                const unsigned off = options | ONIG_OPTION_NOT_BEGIN_POSITION;
                start = first_match(entry, c, pos, off, bound);
                if (start == pos) {
                    int next = pos + 1;
                    while (next < len && (static_cast<unsigned char>(text[static_cast<std::size_t>(next)]) & 0xC0) == 0x80)
                        ++next;
                    start = first_match(entry, c, next, off, bound);
                }
                if (!ok) return false;
                region = c.region;
            }
        } else {
            start = first_match(entry, c, pos, options, bound);
            if (!ok) return false;
            region = c.region;
        }
        if (start >= 0 && (start < best_start || (start == best_start && index < best))) {
            best = index;
            best_start = start;
            best_region = region;
        }
    }
    if (best < 0) return false;
    out.rule = scanner.entries[static_cast<std::size_t>(best)].rule;
    out.captures.resize(static_cast<std::size_t>(best_region->num_regs));
    for (int i = 0; i < best_region->num_regs; ++i)
        out.captures[static_cast<std::size_t>(i)] = {best_region->beg[i], best_region->end[i]};
    return true;
}

bool Tokenizer::search_set(const Scanner& scanner, ScannerState& state, std::string_view text, int pos,
                           unsigned options, Match& out, bool& ok) {
    if (!state.set) {
        state.set = scanner.take_set();
        if (!state.set) return ok = false;
        state.owner = &scanner;
        state.params.assign(scanner.entries.size(), match_param_);
    }
    const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = str + text.size();
    int match_pos = 0;
    int index = onig_regset_search_with_param(state.set, str, end, str + pos, end, ONIG_REGSET_POSITION_LEAD, options,
                                              state.params.data(), &match_pos);
    if (index == ONIG_MISMATCH) return false;
    if (index < 0) return ok = false;
    const OnigRegion* region = onig_regset_get_region(state.set, index);
    out.rule = scanner.entries[static_cast<std::size_t>(index)].rule;
    out.captures.resize(static_cast<std::size_t>(region->num_regs));
    for (int i = 0; i < region->num_regs; ++i) out.captures[static_cast<std::size_t>(i)] = {region->beg[i], region->end[i]};
    return true;
}

bool Tokenizer::handle_captures(std::string_view text, bool first_line, Frame* stack, const Captures& caps,
                                const detail::Captures& rules) {
    if (rules.empty()) return true;
    const std::size_t count = std::min(rules.size(), caps.size());
    // The open captures of this call sit on top of capture_stack_ (a capture's own patterns may call back in).
    auto& local = capture_stack_;
    const std::size_t base = local.size();
    const int max_end = caps[0].second;
    for (std::size_t i = 0; i < count; ++i) {
        if (!rules[i]) continue;
        auto [cs, ce] = caps[i];
        if (ce - cs == 0) continue;
        if (cs > max_end) break;
        while (local.size() > base && local.back().second <= cs) {
            produce(local.back().first, local.back().second);
            local.pop_back();
        }
        produce(local.size() > base ? local.back().first : stack->content_scopes, cs);
        const CaptureRule& capture = *rules[i];
        if (capture.retokenize >= 0) {
            // The capture's own patterns run over the line cut at the capture's end, in a frame of their own.
            const ScopeNode* name_scopes = push(stack->content_scopes, capture.name, text, caps);
            const ScopeNode* content = push(name_scopes, capture.content_name, text, caps);
            Frame frame{stack, capture.retokenize, cs, -1, false, nullptr, nullptr, name_scopes, content};
            link(frame);
            // A text of its own, with caches of its own: the line's keep their matches for after the capture.
            auto saved_id = text_id_;
            text_id_ = ++text_counter_;
            ++match_level_;
            bool ok = true;
            tokenize(text.substr(0, static_cast<std::size_t>(ce)), first_line && cs == 0, cs, &frame, false, ok);
            text_id_ = saved_id;
            --match_level_;
            if (!ok) {
                local.resize(base);
                return false;
            }
            continue;
        }
        if (capture.name.present) {
            const ScopeNode* outer = local.size() > base ? local.back().first : stack->content_scopes;
            local.emplace_back(push(outer, capture.name, text, caps), ce);
        }
    }
    while (local.size() > base) {
        produce(local.back().first, local.back().second);
        local.pop_back();
    }
    return true;
}

}  // namespace tavelo::highlight::detail
