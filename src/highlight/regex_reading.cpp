// Reading a regex's source for the two facts that let the tokenizer skip searches: where its matches may start,
// and with which bytes.

#include "highlight/regex_reading.h"

#include <cctype>
#include <cstddef>
#include <vector>

namespace tavelo::highlight::detail {

namespace {

// A conservative reader of just enough regex syntax to find group ends and top-level alternatives.
class AnchorCheck {
public:
    explicit AnchorCheck(std::string_view s) : s_(s) {}

    // The alternatives from i up to the closing parenthesis (or the end) all start anchored; i is left after them.
    bool alternatives(std::size_t& i, int depth) {
        while (true) {
            // One alternative that is not anchored makes every enclosing group, and so the whole regex, not
            // anchored: stopping here keeps the walk linear, where reading on would read each group again for
            // every alternative around it (exponential on "(?<)>|" repeated).
            if (!alternative_starts_anchored(i, depth)) return false;
            if (!skip_to_alternative_end(i)) return false;
            if (i < s_.size() && s_[i] == '|') {
                ++i;
                continue;
            }
            if (depth == 0) return i == s_.size();
            if (i >= s_.size() || s_[i] != ')') return false;
            ++i;
            return true;
        }
    }

private:
    bool alternative_starts_anchored(std::size_t i, int depth) {
        if (depth > 16 || i >= s_.size()) return false;
        std::size_t j = i;
        if (s_[j] == '^') {
            ++j;
        } else if (s_.substr(j, 2) == "\\G" || s_.substr(j, 2) == "\\A") {
            j += 2;
        } else if (s_[j] == '(') {
            // Plain, non-capturing and named groups only: a look-around or an option group proves nothing here.
            ++j;
            if (s_.substr(j, 2) == "?:") j += 2;
            else if (s_.substr(j, 2) == "?<" && j + 2 < s_.size() && s_[j + 2] != '=' && s_[j + 2] != '!') {
                // A name holds no ")": looking further for its ">" would read the rest of the regex each time.
                auto close = s_.find_first_of(">)", j);
                if (close == std::string_view::npos || s_[close] != '>') return false;
                j = close + 1;
            } else if (j < s_.size() && s_[j] == '?') {
                return false;
            }
            if (!alternatives(j, depth + 1)) return false;
        } else {
            return false;
        }
        // A quantifier would make the anchor optional.
        return j >= s_.size() || (s_[j] != '?' && s_[j] != '*' && s_[j] != '{' && s_[j] != '+');
    }

    // Moves i to the '|' or ')' that ends the current alternative (or to the end); false on syntax it does not know.
    bool skip_to_alternative_end(std::size_t& i) {
        int depth = 0;
        while (i < s_.size()) {
            char c = s_[i];
            if (c == '\\') {
                i += 2;
            } else if (c == '[') {
                if (!skip_class(i)) return false;
            } else if (c == '(') {
                if (s_.substr(i, 3) == "(?#" || s_.substr(i, 3) == "(?x") return false;
                ++depth;
                ++i;
            } else if (c == ')') {
                if (depth == 0) return true;
                --depth;
                ++i;
            } else if (c == '|' && depth == 0) {
                return true;
            } else {
                ++i;
            }
        }
        return depth == 0;
    }

    bool skip_class(std::size_t& i) {
        int depth = 0;
        while (i < s_.size()) {
            char c = s_[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[') {
                ++depth;
                ++i;
                if (i < s_.size() && s_[i] == '^') ++i;
                if (i < s_.size() && s_[i] == ']') ++i;  // a leading ']' is a literal
                continue;
            }
            ++i;
            if (c == ']' && --depth == 0) return true;
        }
        return false;
    }

    std::string_view s_;
};

}  // namespace

bool starts_at_anchor(std::string_view source) {
    if (source.find("(?x") != std::string_view::npos || source.find("(?#") != std::string_view::npos) return false;
    std::size_t i = 0;
    return AnchorCheck(source).alternatives(i, 0);
}

bool search_start_only_tested_at_attempts(std::string_view source) {
    // Quoting, and comments in extended syntax, could hide parentheses.
    if (source.find("\\Q") != std::string_view::npos) return false;
    std::vector<bool> look_behind;  // per open group
    int inside_look_behind = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\\') {
            if (i + 1 >= source.size()) return false;
            const char n = source[++i];
            // A subexpression called from a look-behind runs there, with whatever \G it holds.
            if ((n == 'G' || n == 'g') && inside_look_behind > 0) return false;
        } else if (c == '[') {
            // A class holds no \G (it is no character); skipped whole, its parentheses count for nothing.
            int depth = 0;
            for (; i < source.size(); ++i) {
                if (source[i] == '\\') {
                    ++i;
                } else if (source[i] == '[') {
                    ++depth;
                    if (i + 1 < source.size() && source[i + 1] == '^') ++i;
                    if (i + 1 < source.size() && source[i + 1] == ']') ++i;
                } else if (source[i] == ']' && --depth == 0) {
                    break;
                }
            }
            if (i >= source.size()) return false;
        } else if (c == '(') {
            if (i + 1 < source.size() && source[i + 1] == '?') {
                if (i + 2 < source.size() && source[i + 2] == '#') return false;
                for (std::size_t j = i + 2; j < source.size() && (std::isalpha(static_cast<unsigned char>(source[j])) ||
                                                                   source[j] == '-');
                     ++j)
                    if (source[j] == 'x') return false;
            }
            const bool behind = source.substr(i, 4) == "(?<=" || source.substr(i, 4) == "(?<!";
            look_behind.push_back(behind);
            if (behind) ++inside_look_behind;
        } else if (c == ')') {
            if (look_behind.empty()) return false;
            if (look_behind.back()) --inside_look_behind;
            look_behind.pop_back();
        }
    }
    return look_behind.empty();
}

namespace {

// The first bytes of a regex's matches, read from its source. Anything this reader does not fully understand makes it
// give up (`failed_`), and sets may be larger than needed (a character class with non-ASCII parts takes every byte
// above 0x7F), but never smaller.
class FirstBytes {
public:
    explicit FirstBytes(std::string_view s) : s_(s) {}

    // The first bytes (when no match is empty) and the needed bytes (when some byte is needed); false when the
    // reader does not know the syntax.
    bool run(std::bitset<256>& first, bool& has_first, std::bitset<256>& need, bool& has_need) {
        First f = alternation(0);
        if (failed_ || pos_ != s_.size()) return false;
        // A reference's first byte is whatever its group's is: first bytes are not worth reading through them.
        has_first = !f.nullable && !references_;
        first = f.set;
        has_need = f.has_need;
        need = f.need;
        return true;
    }

private:
    // `need`: one of these bytes lies at or after the place where the matching of this part starts (in its match,
    // or in what a look-ahead in it reads), when has_need.
    struct First {
        std::bitset<256> set;
        bool nullable = false;
        std::bitset<256> need;
        bool has_need = false;
    };

    static std::bitset<256> high_bytes() {
        std::bitset<256> b;
        for (int c = 0x80; c < 0x100; ++c) b.set(static_cast<std::size_t>(c));
        return b;
    }
    static std::bitset<256> all_bytes() { return std::bitset<256>().set(); }
    static std::bitset<256> range(int from, int to) {
        std::bitset<256> b;
        for (int c = from; c <= to; ++c) b.set(static_cast<std::size_t>(c));
        return b;
    }
    static First consuming(std::bitset<256> set) { return First{set, false, set, true}; }
    static First zero_width() { return First{{}, true, {}, false}; }
    // Something that may match any text, the empty one included (a back reference, a subexpression call).
    First anything() {
        references_ = true;
        return First{all_bytes(), true, {}, false};
    }

    bool at(std::size_t i, char c) const { return i < s_.size() && s_[i] == c; }
    First fail() {
        failed_ = true;
        return zero_width();
    }

    First alternation(int depth) {
        if (depth > 32) return fail();
        First result = sequence(depth);
        while (!failed_ && at(pos_, '|')) {
            ++pos_;
            First next = sequence(depth);
            result.set |= next.set;
            result.nullable = result.nullable || next.nullable;
            result.need |= next.need;
            result.has_need = result.has_need && next.has_need;
        }
        return result;
    }

    First sequence(int depth) {
        First result = zero_width();
        while (!failed_ && pos_ < s_.size() && s_[pos_] != '|' && s_[pos_] != ')') {
            First item = quantified(depth);
            if (result.nullable) {
                result.set |= item.set;
                result.nullable = item.nullable;
            }
            // Every item is needed: the one with the fewest bytes says most.
            if (item.has_need && (!result.has_need || item.need.count() < result.need.count())) {
                result.need = item.need;
                result.has_need = true;
            }
        }
        return result;
    }

    First quantified(int depth) {
        First item = atom(depth);
        while (!failed_ && pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '?' || c == '*') {
                item.nullable = true;
                item.has_need = false;
                ++pos_;
            } else if (c == '+') {
                ++pos_;
            } else if (c == '{') {
                // {n}, {n,}, {n,m}, {,m}; anything else is a literal brace, read as the next atom. Oniguruma reads
                // {n,m} with n > m as a possessive {m,n}, so the fewest repetitions are the smaller number.
                std::size_t j = pos_ + 1;
                auto number = [&](bool& present) {
                    const std::size_t from = j;
                    bool zero = true;
                    for (; j < s_.size() && s_[j] >= '0' && s_[j] <= '9'; ++j) zero = zero && s_[j] == '0';
                    present = j > from;
                    return present && zero;  // the value matters only as zero or not
                };
                bool has_min = false;
                bool has_max = false;
                const bool zero_min = number(has_min);
                bool zero_max = false;
                const bool range = at(j, ',');
                if (range) {
                    ++j;
                    zero_max = number(has_max);
                    if (!has_min && !has_max) break;
                } else if (!has_min) {
                    break;
                }
                if (!at(j, '}')) break;
                // Either bound at zero allows no repetition: {,m} and {0,m}, and {n,0} (a possessive {0,n}).
                if (!has_min || zero_min || (has_max && zero_max)) {
                    item.nullable = true;
                    item.has_need = false;
                }
                pos_ = j + 1;
            } else {
                break;
            }
        }
        return item;
    }

    First atom(int depth) {
        char c = s_[pos_];
        switch (c) {
            case '(': return group(depth);
            case '[': {
                std::bitset<256> set;
                if (!char_class(set, depth)) return fail();
                return consuming(set);
            }
            case '.': ++pos_; return consuming(all_bytes());
            case '^':
            case '$': ++pos_; return zero_width();
            case '\\': return escape();
            case '*':
            case '+':
            case '?': return fail();
            default: {
                auto byte = static_cast<unsigned char>(c);
                ++pos_;
                if (byte >= 0x80)
                    while (pos_ < s_.size() && (static_cast<unsigned char>(s_[pos_]) & 0xC0) == 0x80) ++pos_;
                std::bitset<256> set;
                set.set(byte);
                return consuming(set);
            }
        }
    }

    First group(int depth) {
        bool look_around = false;
        bool look_ahead = false;  // a positive one: what it reads lies after the place it is tried at
        if (at(pos_ + 1, '?')) {
            char kind = pos_ + 2 < s_.size() ? s_[pos_ + 2] : '\0';
            if (kind == ':' || kind == '>') {
                pos_ += 3;
            } else if (kind == '=' || kind == '!') {
                pos_ += 3;
                look_around = true;
                look_ahead = kind == '=';
            } else if (kind == '<' && (at(pos_ + 3, '=') || at(pos_ + 3, '!'))) {
                pos_ += 4;
                look_around = true;
            } else if (kind == '<') {
                auto close = s_.find('>', pos_ + 3);
                if (close == std::string_view::npos) return fail();
                pos_ = close + 1;
            } else if (std::isalpha(static_cast<unsigned char>(kind)) || kind == '-') {
                // Options (first_bytes has vetted them): "(?i)" reads as nothing, "(?i:...)" as a group.
                std::size_t j = pos_ + 2;
                while (j < s_.size() && s_[j] != ':' && s_[j] != ')') ++j;
                if (j == s_.size()) return fail();
                pos_ = j + 1;
                if (s_[j] == ')') return zero_width();
            } else {
                return fail();  // comments, conditions, absent groups
            }
        } else {
            ++pos_;
        }
        First inner = alternation(depth + 1);
        if (failed_ || !at(pos_, ')')) return fail();
        ++pos_;
        if (!look_around) return inner;
        First result = zero_width();
        if (look_ahead) {
            result.need = inner.need;
            result.has_need = inner.has_need;
        }
        return result;
    }

    // One escape outside a class.
    First escape() {
        if (pos_ + 1 >= s_.size()) return fail();
        char n = s_[pos_ + 1];
        if (n == 'b' || n == 'B' || n == 'A' || n == 'G' || n == 'z' || n == 'Z') {
            pos_ += 2;
            return zero_width();
        }
        if (n >= '1' && n <= '9') {
            // A back reference (or an octal escape: Oniguruma decides by the groups there are); all its digits
            // are taken, which reads no more into the pattern than either does.
            pos_ += 2;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return anything();
        }
        if ((n == 'k' || n == 'g') && pos_ + 2 < s_.size() && (s_[pos_ + 2] == '<' || s_[pos_ + 2] == '\'')) {
            // \k<name>, \g<name>, \g'-1' ...: a back reference or a subexpression call.
            const char close = s_[pos_ + 2] == '<' ? '>' : '\'';
            std::size_t j = pos_ + 3;
            while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_' || s_[j] == '-' ||
                                     s_[j] == '+'))
                ++j;
            if (j == pos_ + 3 || !at(j, close)) return fail();
            pos_ = j + 1;
            return anything();
        }
        std::bitset<256> set;
        if (!escape_set(set, false)) return fail();
        return consuming(set);
    }

    // An escape that stands for characters, inside or outside a class; pos_ is moved past it.
    bool escape_set(std::bitset<256>& set, bool in_class) {
        char n = s_[pos_ + 1];
        pos_ += 2;
        switch (n) {
            case 'd': set |= range('0', '9') | high_bytes(); return true;
            case 'w': set |= range('0', '9') | range('A', 'Z') | range('a', 'z') | high_bytes(); set.set('_'); return true;
            case 's': set |= range('\t', '\r') | high_bytes(); set.set(' '); return true;
            case 'h':  // a hex digit here, horizontal space elsewhere: both, to be safe
                set |= range('0', '9') | range('A', 'F') | range('a', 'f') | high_bytes();
                set.set(' ');
                set.set('\t');
                return true;
            case 'D': case 'W': case 'S': case 'H': case 'N': case 'O': case 'X': case 'R':
                set = all_bytes();
                return true;
            case 'p':
            case 'P':
                if (!at(pos_, '{')) return false;
                if (auto close = s_.find('}', pos_); close != std::string_view::npos) {
                    pos_ = close + 1;
                    set = all_bytes();
                    return true;
                }
                return false;
            case 'n': set.set('\n'); return true;
            case 't': set.set('\t'); return true;
            case 'r': set.set('\r'); return true;
            case 'f': set.set('\f'); return true;
            case 'v': set.set('\v'); return true;
            case 'a': set.set(0x07); return true;
            case 'e': set.set(0x1B); return true;
            case 'b':
                if (!in_class) return false;
                set.set(0x08);
                return true;
            case 'x':
            case 'u': {
                unsigned value = 0;
                int digits = 0;
                if (n == 'x' && at(pos_, '{')) {
                    // Oniguruma reads anything but hex digits (and the spaces between code points) in the braces as
                    // a different escape followed by a literal "{": what follows may then be a "|" that makes the
                    // whole regex nullable, so only a well-formed list is skipped over.
                    auto close = s_.find('}', pos_);
                    if (close == std::string_view::npos) return false;
                    auto inside = s_.substr(pos_ + 1, close - pos_ - 1);
                    if (inside.find_first_not_of("0123456789abcdefABCDEF ") != std::string_view::npos ||
                        inside.find_first_not_of(' ') == std::string_view::npos)
                        return false;
                    pos_ = close + 1;
                    set |= high_bytes();
                    set |= range(0, 0x7F);  // any code point: not worth reading
                    return true;
                }
                int max_digits = n == 'x' ? 2 : 4;
                while (digits < max_digits && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                    char h = s_[pos_++];
                    value = value * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++digits;
                }
                if (digits == 0 || (n == 'u' && digits != 4)) return false;
                if (value < 0x80) set.set(value);
                else set |= high_bytes();
                return true;
            }
            default:
                // Punctuation stands for itself; letters and digits not handled above (back references, octal
                // escapes, \k, \g, \K, \Q ...) are beyond this reader.
                if (static_cast<unsigned char>(n) < 0x80 && !std::isalnum(static_cast<unsigned char>(n)) && n != '\0') {
                    set.set(static_cast<unsigned char>(n));
                    return true;
                }
                return false;
        }
    }

    // A bracket class starting at pos_; nested classes, ranges and && are read, negation gives every byte.
    bool char_class(std::bitset<256>& out, int depth) {
        if (depth > 32) return false;
        ++pos_;
        bool negated = at(pos_, '^');
        if (negated) ++pos_;
        if (at(pos_, ']')) return false;  // a leading ']' is read differently by different engines
        std::bitset<256> set;
        int previous = -1;  // the last single character, for a range; 256 for a non-ASCII one
        while (true) {
            if (pos_ >= s_.size()) return false;
            char c = s_[pos_];
            if (c == ']') {
                ++pos_;
                break;
            }
            if (c == '[') {
                if (at(pos_ + 1, ':')) {
                    // Only "[:name:]" (or "[:^name:]") is sure to be a POSIX bracket: Oniguruma reads other
                    // texts after "[:" as a nested class or a literal, depending on what follows.
                    std::size_t end = pos_ + 2;
                    if (at(end, '^')) ++end;
                    const std::size_t name = end;
                    while (end < s_.size() && std::isalpha(static_cast<unsigned char>(s_[end]))) ++end;
                    if (end == name || s_.substr(end, 2) != ":]") return false;
                    pos_ = end + 2;
                    set = all_bytes();
                } else {
                    std::bitset<256> inner;
                    if (!char_class(inner, depth + 1)) return false;
                    set |= inner;
                }
                previous = -1;
                continue;
            }
            if (c == '&' && at(pos_ + 1, '&')) {
                pos_ += 2;  // an intersection is within the union of both sides
                previous = -1;
                continue;
            }
            if (c == '-' && previous >= 0 && !at(pos_ + 1, ']')) {
                ++pos_;
                int to = -1;
                if (at(pos_, '\\')) {
                    std::bitset<256> single;
                    if (!escape_set(single, true) || single.count() != 1) {
                        if (single.count() == 0) return false;
                        set |= single | high_bytes();
                        set.set('-');
                        to = 256;
                    } else {
                        for (int b = 0; b < 256; ++b)
                            if (single[static_cast<std::size_t>(b)]) to = b;
                    }
                } else if (pos_ < s_.size() && s_[pos_] != '[') {
                    auto byte = static_cast<unsigned char>(s_[pos_++]);
                    if (byte >= 0x80) {
                        while (pos_ < s_.size() && (static_cast<unsigned char>(s_[pos_]) & 0xC0) == 0x80) ++pos_;
                        to = 256;
                    } else {
                        to = byte;
                    }
                } else {
                    return false;
                }
                if (to >= 0x80 || previous >= 0x80) {
                    if (previous < 0x80) set |= range(previous, 0x7F);
                    set |= high_bytes();
                } else if (to >= previous) {
                    set |= range(previous, to);
                } else {
                    return false;
                }
                previous = -1;
                continue;
            }
            if (c == '\\') {
                if (pos_ + 1 >= s_.size()) return false;
                std::bitset<256> single;
                if (!escape_set(single, true)) return false;
                set |= single;
                previous = -1;
                if (single.count() == 1)
                    for (int b = 0; b < 0x80; ++b)
                        if (single[static_cast<std::size_t>(b)]) previous = b;
                continue;
            }
            auto byte = static_cast<unsigned char>(c);
            ++pos_;
            if (byte >= 0x80) {
                while (pos_ < s_.size() && (static_cast<unsigned char>(s_[pos_]) & 0xC0) == 0x80) ++pos_;
                set |= high_bytes();
                previous = 256;
            } else {
                set.set(byte);
                previous = byte;
            }
        }
        out |= negated ? all_bytes() : set;
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    bool references_ = false;
};

}  // namespace

namespace {

// Reads the pattern: its first bytes and the bytes it needs (see FirstBytes::run), with case-insensitive parts
// taken into account.
bool read_bytes(std::string_view source, std::bitset<256>& first, bool& has_first, std::bitset<256>& need,
                bool& has_need) {
    // Option groups: i, m and s are read (a case-insensitive part anywhere makes the whole pattern count as one),
    // x and the rest are not.
    bool case_insensitive = false;
    for (std::size_t i = 0; i + 2 < source.size(); ++i) {
        if (source[i] == '\\') {
            ++i;
            continue;
        }
        if (source[i] != '(' || source[i + 1] != '?') continue;
        std::size_t j = i + 2;
        if (!std::isalpha(static_cast<unsigned char>(source[j])) && source[j] != '-') continue;
        bool negative = false;
        for (; j < source.size() && source[j] != ':' && source[j] != ')'; ++j) {
            char o = source[j];
            if (o == '-') negative = true;
            else if (o == 'i') case_insensitive = case_insensitive || !negative;
            else if (o != 'm' && o != 's') return false;
        }
        if (j == source.size()) return false;
    }
    if (!FirstBytes(source).run(first, has_first, need, has_need)) return false;
    if (case_insensitive) {
        // Both cases of every letter, and every byte above 0x7F: Unicode folding matches K with the Kelvin sign and
        // "ss" with "ß", whose first bytes are not ASCII.
        for (std::bitset<256>* set : {&first, &need}) {
            bool letters = false;
            for (int c = 'a'; c <= 'z'; ++c) {
                auto lower = static_cast<std::size_t>(c);
                auto upper = static_cast<std::size_t>(c - 'a' + 'A');
                if ((*set)[lower] || (*set)[upper]) {
                    set->set(lower);
                    set->set(upper);
                    letters = true;
                }
            }
            if (letters)
                for (int c = 0x80; c < 0x100; ++c) set->set(static_cast<std::size_t>(c));
        }
    }
    return true;
}

}  // namespace

bool first_bytes(std::string_view source, std::bitset<256>& out) {
    std::bitset<256> need;
    bool has_first = false;
    bool has_need = false;
    return read_bytes(source, out, has_first, need, has_need) && has_first;
}

bool needed_bytes(std::string_view source, std::bitset<256>& out) {
    std::bitset<256> first;
    bool has_first = false;
    bool has_need = false;
    return read_bytes(source, first, has_first, out, has_need) && has_need;
}

}  // namespace tavelo::highlight::detail
