/*
 * Turns YAML text into per-document node lists by walking libyaml's event stream, and on request
 * turns a node into a YamlValue tree. Walker takes the events in order: a document start resets
 * the per-document state, a collection start adds a node and pushes a frame that later nodes
 * attach to as children, and a collection end folds its children's size, text bytes and height
 * into that node. An alias adds no node; it attaches the index of an anchored node again. Each
 * attach counts toward the expansion caps, and compare gives the order that to_value uses to find
 * repeated mapping keys.
 */
#include "markdown/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "common/text.h"

namespace tavelo {

namespace yaml {

namespace {

// Tags under this prefix name the core types; what follows it ("str", "int", "seq", ...) is
// compared as the type name.
constexpr std::string_view core_tag_prefix = "tag:yaml.org,2002:";

// Unlike std::all_of alone, an empty view gives false, so "0x" with no digits or a bare "-" is not
// taken as a number.
bool all_of(std::string_view s, bool (*pred)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed is_digit or is_hex; OR-ing 0x20 lowercases an ASCII letter, so
// 'B' and 'b' both give 11.
int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// `[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?`
bool matches_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
        // A lone "." or "-." has digits on neither side and is refused, while "5." and ".5" both
        // pass.
        if (int_digits == 0 && frac_digits == 0) return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        // "1e" or "1e+" has no exponent digits and is refused, so such a scalar stays a string.
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// from_chars leaves the value alone when it is out of range; decide between overflow and underflow from
// the position of the first significant digit.
double out_of_range_float(std::string_view s) {
    bool negative = !s.empty() && s[0] == '-';
    std::size_t mantissa_end = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, mantissa_end);
    long long exponent = 0;
    if (mantissa_end != std::string_view::npos) {
        std::string_view e = s.substr(mantissa_end + 1);
        bool neg = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
        // The exponent is clamped at 1,000,000,000 so a long run of exponent digits cannot
        // overflow long long.
        for (char c : e) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (neg) exponent = -exponent;
    }
    // Decimal exponent of the first significant digit.
    long long position = 0;
    std::size_t dot = mantissa.find('.');
    std::string_view int_part = mantissa.substr(0, dot);
    std::string_view frac_part = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    std::size_t first = int_part.find_first_of("123456789");
    if (first != std::string_view::npos) {
        // "123" gives position 2 (1.23e2); with no nonzero integer digit, "0.005" gives position
        // -3 from the fraction (5e-3).
        position = static_cast<long long>(int_part.size() - first) - 1;
    } else {
        std::size_t f = frac_part.find_first_of("123456789");
        // A mantissa of zeros only is zero whatever its exponent, keeping the sign.
        if (f == std::string_view::npos) return negative ? -0.0 : 0.0;
        position = -static_cast<long long>(f) - 1;
    }
    // Reached only when from_chars reported out of range, so the sign of the leading digit's
    // decimal exponent decides: "1e400" gives 0 + 400 > 0, infinity; "1e-400" gives -400, zero.
    bool overflow = position + exponent > 0;
    double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

double parse_float_text(std::string_view s) {
    // std::from_chars accepts no leading '+', so it is stripped here; s keeps it, and
    // out_of_range_float only looks for '-'.
    std::string_view digits = (!s.empty() && s[0] == '+') ? s.substr(1) : s;
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r.ec == std::errc::result_out_of_range) return out_of_range_float(s);
    return d;
}

std::optional<YamlValue> resolve_integer(std::string_view s) {
    int base = 10;
    std::string_view digits;
    bool negative = false;
    // Only lowercase "0o" and "0x" prefixes with no sign before them are read; "-0x1" falls to the
    // decimal branch, fails all_of and returns nullopt, and later resolves to a string.
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
        base = 8;
        digits = s.substr(2);
    } else if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
        base = 16;
        digits = s.substr(2);
    } else {
        std::string_view rest = s;
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
            negative = rest[0] == '-';
            rest.remove_prefix(1);
        }
        if (!all_of(rest, is_digit)) return std::nullopt;
        digits = rest;
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : digits) {
        auto d = static_cast<std::uint64_t>(digit_value(c));
        // Tests magnitude * base + d > max without computing it, since floor division keeps the
        // inequality exact.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<std::uint64_t>(base)) {
            overflow = true;
            break;
        }
        magnitude = magnitude * static_cast<std::uint64_t>(base) + d;
    }
    if (overflow) {
        // A decimal integer too large for 64 bits reads as a double, e.g. "99999999999999999999"
        // becomes 1e20.
        if (base == 10) return YamlValue{parse_float_text(s)};
        double d = 0;
        // Octal and hex digits beyond 64 bits are accumulated in a double, rounding as they go.
        for (char c : digits) d = d * base + digit_value(c);
        return YamlValue{d};
    }
    constexpr auto int_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        // Positive values up to the int64 maximum stay signed; larger ones up to
        // 18446744073709551615 are kept as uint64.
        if (magnitude <= int_max) return YamlValue{static_cast<std::int64_t>(magnitude)};
        return YamlValue{magnitude};
    }
    if (magnitude <= int_max) return YamlValue{-static_cast<std::int64_t>(magnitude)};
    // The magnitude 2^63 cannot be negated as an int64, so "-9223372036854775808" gets the minimum
    // directly; anything lower becomes a double.
    if (magnitude == int_max + 1) return YamlValue{std::numeric_limits<std::int64_t>::min()};
    return YamlValue{parse_float_text(s)};
}

// An empty plain scalar, as in "key:" with nothing after it, resolves to null.
bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<YamlValue> resolve_special_float(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return YamlValue{std::numeric_limits<double>::quiet_NaN()};
    std::string_view rest = s;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
        double inf = std::numeric_limits<double>::infinity();
        return YamlValue{negative ? -inf : inf};
    }
    return std::nullopt;
}

// Ranks follow the variant's alternative order; integers of both signedness share rank 2 and so
// compare by value, while integer and double ranks differ, so 1 and 1.0 are not equal.
int rank(const YamlValue& v) {
    switch (v.value.index()) {
        case 0: return 0;  // null
        case 1: return 1;  // bool
        case 2:
        case 3: return 2;  // integers of either signedness
        case 4: return 3;  // double
        case 5: return 4;  // string
        case 6: return 5;  // sequence
        default: return 6; // mapping
    }
}

template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_integers(const YamlValue& a, const YamlValue& b) {
    auto as_parts = [](const YamlValue& v) -> std::pair<bool, std::uint64_t> {  // (negative, magnitude)
        if (const auto* i = std::get_if<std::int64_t>(&v.value)) {
            // Computing -(i + 1) + 1 avoids negating the int64 minimum; that value gives magnitude
            // 2^63.
            if (*i < 0) return {true, static_cast<std::uint64_t>(-(*i + 1)) + 1};
            return {false, static_cast<std::uint64_t>(*i)};
        }
        return {false, std::get<std::uint64_t>(v.value)};
    };
    auto [an, am] = as_parts(a);
    auto [bn, bm] = as_parts(b);
    if (an != bn) return an ? -1 : 1;
    // Among negatives the larger magnitude is the smaller value, hence the swapped operands.
    return an ? three_way(bm, am) : three_way(am, bm);
}

int compare_doubles(double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    // NaN counts as equal to NaN and above every other double, so sorting by this order stays
    // consistent.
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    return three_way(a, b);
}

// ---- Event walking --------------------------------------------------------------------------------

struct Parser {
    // Owns a libyaml parser; copying is deleted so yaml_parser_delete runs exactly once per
    // initialize.
    yaml_parser_t parser;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t event{};
    // Set only after yaml_parser_parse succeeds, so the destructor frees only an event libyaml
    // actually filled.
    bool live = false;
    ~Event() {
        if (live) yaml_event_delete(&event);
    }
};

std::string_view as_view(const yaml_char_t* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view{};
}

// Builds documents from one event stream; frames_ is the stack of open collections, anchors_ maps
// anchor names to node indexes within the current document, and one Walker serves one run.
class Walker {
public:
    explicit Walker(const ReadOptions& options) : options_(options) {}

    Result<std::vector<Document>> run(std::string_view text) {
        // The cap on expanded scalar bytes is max_expanded_text or the input's size if larger; a
        // 100 MB input gets a 100 MB cap.
        text_limit_ = std::max<std::uint64_t>(max_expanded_text, text.size());
        if (text.find('\0') != std::string_view::npos) return fail("NUL byte in YAML text");
        if (!is_valid_utf8(text)) return fail("invalid UTF-8 in YAML text");
        Parser p;
        yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        // Without this a UTF-16 byte-order mark at the start would switch the decoder.
        yaml_parser_set_encoding(&p.parser, YAML_UTF8_ENCODING);
        for (;;) {
            Event e;
            if (!yaml_parser_parse(&p.parser, &e.event)) {
                std::string problem = p.parser.problem ? p.parser.problem : "YAML syntax error";
                // libyaml's marks count lines from zero, hence the + 1.
                return fail(msg("{} at line {}", problem, p.parser.problem_mark.line + 1));
            }
            e.live = true;
            // Stream end stops the loop before handle; the stream start event falls to handle's
            // default and is ignored.
            if (e.event.type == YAML_STREAM_END_EVENT) break;
            if (auto r = handle(e.event); !r) return r.take_error();
        }
        return std::move(documents_);
    }

private:
    struct Frame {
        std::uint32_t node;
        std::string anchor;
    };

    Result<void> handle(const yaml_event_t& e) {
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT:
                // documents_ holds only finished documents, so the first document start always
                // passes.
                if (!documents_.empty() && !options_.many_documents) return fail("more than one YAML document");
                document_ = Document{};
                // Room for a usual front matter block at once, instead of growing the list node by node.
                document_.nodes.reserve(16);
                // Clearing anchors keeps aliases from reaching nodes of an earlier document, and
                // resetting the counters applies the expansion caps per document.
                anchors_.clear();
                expanded_ = 0;
                expanded_text_ = 0;
                return {};
            case YAML_DOCUMENT_END_EVENT:
                documents_.push_back(std::move(document_));
                return {};
            case YAML_SCALAR_EVENT: return scalar(e);
            case YAML_ALIAS_EVENT: return alias(as_view(e.data.alias.anchor));
            case YAML_SEQUENCE_START_EVENT:
                return start(Node::Kind::sequence, as_view(e.data.sequence_start.anchor),
                             as_view(e.data.sequence_start.tag));
            case YAML_MAPPING_START_EVENT:
                return start(Node::Kind::mapping, as_view(e.data.mapping_start.anchor),
                             as_view(e.data.mapping_start.tag));
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: return end();
            default: return {};
        }
    }

    // A tag that starts with "!" is local (or the non-specific "!"); the caller decides what to do.
    bool refused_local(std::string_view tag) const { return !tag.empty() && tag[0] == '!' && !options_.local_tags; }

    Result<void> scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        Node node;
        // Taken by length rather than up to a terminator, as libyaml reports it.
        node.text.assign(reinterpret_cast<const char*>(s.value), s.length);
        node.text_bytes = node.text.size();
        std::string_view tag = as_view(s.tag);
        if (refused_local(tag)) return fail(msg("local tag {}", tag));
        bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        node.local_tag = !tag.empty() && tag[0] == '!';
        if (tag.empty() || tag[0] == '!') {
            // A local tag names no type we know: an ignored one reads like no tag, the non-specific "!" as text.
            node.value = plain && tag != "!" ? resolve_plain(node.text) : YamlValue{node.text};
        } else if (tag.starts_with(core_tag_prefix)) {
            std::string_view type = tag.substr(core_tag_prefix.size());
            if (type == "str") {
                node.value = YamlValue{node.text};
            } else if (type == "seq" || type == "map") {
                return fail(msg("tag {} on a scalar", tag));
            } else {
                YamlValue resolved = resolve_plain(node.text);
                std::size_t index = resolved.value.index();
                // A float tag accepts integer text and converts it, so "!!float 3" gives 3.0,
                // while "!!int 3.5" fails.
                bool fits = (type == "null" && index == 0) || (type == "bool" && index == 1) ||
                            (type == "int" && (index == 2 || index == 3)) ||
                            (type == "float" && index >= 2 && index <= 4);
                if (type == "null" || type == "bool" || type == "int" || type == "float") {
                    if (!fits) return fail(msg("scalar {} does not fit tag {}", node.text, tag));
                    if (type == "float" && index == 2) resolved = YamlValue{static_cast<double>(std::get<std::int64_t>(resolved.value))};
                    if (type == "float" && index == 3) resolved = YamlValue{static_cast<double>(std::get<std::uint64_t>(resolved.value))};
                    node.value = std::move(resolved);
                } else {
                    // Other types of the tag repository (binary, timestamp, ...) read as untagged.
                    node.value = plain ? std::move(resolved) : YamlValue{node.text};
                }
            }
        } else {
            // A tag outside the core prefix and not starting with "!" names no type read here; a
            // plain scalar resolves as if untagged.
            node.value = plain ? resolve_plain(node.text) : YamlValue{node.text};
        }
        std::string_view anchor = as_view(s.anchor);
        // Erasing before add and setting after means the name points to this node only once it is
        // stored.
        if (!anchor.empty()) anchors_.erase(std::string(anchor));
        auto index = add(std::move(node));
        if (!index) return index.take_error();
        if (!anchor.empty()) anchors_[std::string(anchor)] = *index;
        return {};
    }

    Result<void> alias(std::string_view anchor) {
        auto found = anchors_.find(std::string(anchor));
        if (found == anchors_.end()) return fail(msg("unknown alias {}", anchor));
        const Node& target = document_.nodes[found->second];
        // The alias places the target's whole subtree under the open frames, so its height counts
        // toward the depth cap.
        if (frames_.size() + target.height > max_depth) return fail("nesting too deep");
        // The alias costs as much as copying the subtree: a list of ten scalars has size 11, so
        // ten aliases to it add 110 to expanded_, and nested aliases reach max_nodes quickly.
        return attach(found->second, target.size, target.text_bytes);
    }

    Result<void> start(Node::Kind kind, std::string_view anchor, std::string_view tag) {
        if (refused_local(tag)) return fail(msg("local tag {}", tag));
        if (tag.starts_with(core_tag_prefix)) {
            std::string_view type = tag.substr(core_tag_prefix.size());
            bool scalar_type = type == "str" || type == "int" || type == "float" || type == "bool" || type == "null";
            // Core scalar types, or seq and map on the wrong kind, are refused; other type names
            // under the prefix pass.
            if (scalar_type || (type == "seq" && kind != Node::Kind::sequence) ||
                (type == "map" && kind != Node::Kind::mapping))
                return fail(msg("tag {} on a collection of another kind", tag));
        }
        // The new collection would sit at level frames_.size() + 1, the root collection being
        // level 1.
        if (frames_.size() + 1 > max_depth) return fail("nesting too deep");
        // The name stays unknown while the collection is open and is set again only in end(), so
        // an alias inside it to its own name fails as unknown instead of forming a cycle.
        if (!anchor.empty()) anchors_.erase(std::string(anchor));
        Node node;
        node.kind = kind;
        // Provisional; end() recomputes height from the children.
        node.height = 1;
        node.local_tag = !tag.empty() && tag[0] == '!';
        auto index = add(std::move(node));
        if (!index) return index.take_error();
        frames_.push_back(Frame{*index, std::string(anchor)});
        return {};
    }

    Result<void> end() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        Node& node = document_.nodes[frame.node];
        std::uint64_t size = 1, text_bytes = 0;
        std::uint32_t height = 0;
        // Aliased children are summed each time they appear, so size and text_bytes give the fully
        // expanded cost that later aliases to this node are charged.
        for (std::uint32_t child : node.children) {
            const Node& c = document_.nodes[child];
            size += c.size;
            text_bytes += c.text_bytes;
            height = std::max(height, c.height);
            // A local tag anywhere below marks every enclosing collection.
            node.local_tag = node.local_tag || c.local_tag;
        }
        node.size = size;
        node.text_bytes = text_bytes;
        node.height = height + 1;
        // The anchor is set only now, when size and height are final for aliases that follow.
        if (!frame.anchor.empty()) anchors_[frame.anchor] = frame.node;
        return {};
    }

    Result<std::uint32_t> add(Node node) {
        // max_nodes bounds stored nodes here and expanded nodes in attach; it also keeps indexes
        // within std::uint32_t.
        if (document_.nodes.size() >= max_nodes) return fail("too many YAML nodes");
        auto index = static_cast<std::uint32_t>(document_.nodes.size());
        std::uint64_t text_bytes = node.text_bytes;
        document_.nodes.push_back(std::move(node));
        if (auto r = attach(index, 1, text_bytes); !r) return r.take_error();
        return index;
    }

    Result<void> attach(std::uint32_t index, std::uint64_t size, std::uint64_t text_bytes) {
        expanded_ += size;
        expanded_text_ += text_bytes;
        if (expanded_ > max_nodes || expanded_text_ > text_limit_) return fail("alias expansion too large");
        if (frames_.empty()) {
            // With no open frame the node is the document's root.
            document_.root = index;
        } else {
            document_.nodes[frames_.back().node].children.push_back(index);
        }
        return {};
    }

    const ReadOptions& options_;
    std::vector<Document> documents_;
    Document document_;
    std::vector<Frame> frames_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
    std::uint64_t expanded_ = 0;
    std::uint64_t expanded_text_ = 0;
    std::uint64_t text_limit_ = max_expanded_text;
};

// libyaml refuses a "..." marker with no document before it; YAML reads such a stream as no document.
bool holds_no_document(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A "..." line followed by nothing, space, tab or CR is an end marker; "...x" is content
        // and returns false.
        if (line.starts_with("...")) {
            line.remove_prefix(3);
            if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '\r') return false;
        }
        std::size_t first = line.find_first_not_of(" \t\r");
        // After any marker, the rest must be blank or a comment; a directive such as "%YAML" makes
        // the text hold something for libyaml.
        if (first != std::string_view::npos && line[first] != '#') return false;
        start = end + 1;
    }
    return true;
}

bool has_repeated_key(const YamlValue::Mapping& entries) {
    if (entries.size() < 2) return false;
    // Up to eight entries are checked pairwise, at most 28 comparisons and no allocation.
    if (entries.size() <= 8) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (std::size_t j = i + 1; j < entries.size(); ++j)
                if (compare(entries[i].first, entries[j].first) == 0) return true;
        return false;
    }
    std::vector<const YamlValue*> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(&entry.first);
    // Sorting pointers by the total order puts equal keys next to each other, so one pass over
    // neighbours finds them in O(n log n).
    std::sort(keys.begin(), keys.end(), [](const YamlValue* a, const YamlValue* b) { return compare(*a, *b) < 0; });
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (compare(*keys[i - 1], *keys[i]) == 0) return true;
    return false;
}

}  // namespace

YamlValue resolve_plain(std::string_view s) {
    if (is_null_text(s)) return YamlValue{};
    if (s == "true" || s == "True" || s == "TRUE") return YamlValue{true};
    if (s == "false" || s == "False" || s == "FALSE") return YamlValue{false};
    // Integers are tried before floats, so "1" stays an integer; ".inf" fails matches_float and
    // reaches the special floats.
    if (auto i = resolve_integer(s)) return std::move(*i);
    if (matches_float(s)) return YamlValue{parse_float_text(s)};
    if (auto f = resolve_special_float(s)) return std::move(*f);
    return YamlValue{std::string(s)};
}

int compare(const YamlValue& a, const YamlValue& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return three_way(ra, rb);
    switch (ra) {
        case 0: return 0;
        case 1: return three_way(std::get<bool>(a.value), std::get<bool>(b.value));
        case 2: return compare_integers(a, b);
        case 3: return compare_doubles(std::get<double>(a.value), std::get<double>(b.value));
        case 4: {
            // Strings compare by their bytes through std::string::compare.
            int c = std::get<std::string>(a.value).compare(std::get<std::string>(b.value));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case 5: {
            const auto& x = std::get<YamlValue::Sequence>(a.value);
            const auto& y = std::get<YamlValue::Sequence>(b.value);
            for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
                if (int c = compare(x[i], y[i])) return c;
            // Lexicographic: a sequence that is a prefix of another comes first.
            return three_way(x.size(), y.size());
        }
        default: {
            const auto& x = std::get<YamlValue::Mapping>(a.value);
            const auto& y = std::get<YamlValue::Mapping>(b.value);
            // Entries compare in stored order, so the same entries listed in another order are
            // unequal.
            for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
                if (int c = compare(x[i].first, y[i].first)) return c;
                if (int c = compare(x[i].second, y[i].second)) return c;
            }
            return three_way(x.size(), y.size());
        }
    }
}

Result<std::vector<Document>> read_documents(std::string_view text, const ReadOptions& options) {
    if (holds_no_document(text)) {
        // This path skips Walker::run, so its NUL and UTF-8 checks are repeated here.
        if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return fail("invalid YAML text");
        return std::vector<Document>{};
    }
    return Walker(options).run(text);
}

Result<YamlValue> to_value(const Document& document, std::uint32_t index) {
    const Node& node = document.nodes[index];
    // Aliased nodes are reached again through their index, so each occurrence becomes a separate
    // copy in the result.
    if (node.kind == Node::Kind::scalar) return node.value;
    if (node.kind == Node::Kind::sequence) {
        YamlValue::Sequence items;
        items.reserve(node.children.size());
        for (std::uint32_t child : node.children) {
            auto v = to_value(document, child);
            if (!v) return v.take_error();
            items.push_back(std::move(*v));
        }
        return YamlValue{std::move(items)};
    }
    YamlValue::Mapping entries;
    entries.reserve(node.children.size() / 2);
    // Children alternate key, value; the i + 1 guard skips a trailing child that has no partner.
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
        auto k = to_value(document, node.children[i]);
        if (!k) return k.take_error();
        auto v = to_value(document, node.children[i + 1]);
        if (!v) return v.take_error();
        entries.emplace_back(std::move(*k), std::move(*v));
    }
    if (has_repeated_key(entries)) return fail("repeated key in a mapping");
    return YamlValue{std::move(entries)};
}

}  // namespace yaml
}  // namespace tavelo
