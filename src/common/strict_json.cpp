// nlohmann-json does the lexing; this file adds what a typed deserializer adds on top: reading against a
// Kind as the events arrive (so the first problem in text order is the one reported), duplicate and missing
// fields, the nesting limit, a refusal of the byte-order mark (which nlohmann skips silently), and the
// deserializer's message texts and positions. No library gives these exact texts, hence the hand-written part.

#include "common/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

#include "common/text.h"

// The error texts are told apart by the wording of nlohmann-json's lexer messages ("missing closing quote",
// "surrogate U+D800..U+DBFF", "; last read:" ...), which is no interface: another version may word them otherwise,
// and the messages would then come out wrong without a failing build. Check them against a new version first.
#if NLOHMANN_JSON_VERSION_MAJOR != 3 || NLOHMANN_JSON_VERSION_MINOR != 11
#error "strict_json.cpp reads nlohmann-json 3.11's exception texts: check them against this version, then widen the check"
#endif

namespace tavelo::json {

namespace {

// Checked in open before a frame is pushed: with 127 containers open, the next bracket fails with
// "recursion limit exceeded".
constexpr std::size_t kMaxDepth = 127;  // levels of arrays and objects that may nest

// The expected text ends every invalid type and invalid value message made for this kind, as in
// "expected a string".
Kind make_kind(Kind::Type type, std::string expected) {
    Kind kind;
    kind.type = type;
    kind.expected = std::move(expected);
    return kind;
}

// The maximum is what scalar_mismatch accepts, and the name is the expected text: 300 read as u8
// gives "invalid value: integer `300`, expected u8".
Kind unsigned_kind(std::string name, std::uint64_t max) {
    Kind kind = make_kind(Kind::Type::unsigned_integer, std::move(name));
    kind.max_unsigned = max;
    return kind;
}

// Both bounds are checked only for negative values; a non-negative value is compared with the
// maximum alone.
Kind signed_kind(std::string name, std::int64_t min, std::int64_t max) {
    Kind kind = make_kind(Kind::Type::signed_integer, std::move(name));
    kind.min_signed = min;
    kind.max_signed = max;
    return kind;
}

// How the deserializer writes a float in messages: the shortest text that reads back, never in exponent
// form, with ".0" added when there is no decimal point.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Scientific form without a precision gives the shortest digits that read back as the same
    // double; the decimal point is then placed by hand below.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // A failed conversion falls back to std::to_string, which writes six decimals instead.
    if (ec != std::errc()) return std::to_string(value);
    // "-1.2345e+19" -> sign, digits "12345", exponent 19
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
    std::string text;
    if (!mantissa.empty() && mantissa.front() == '-') {
        text = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) if (c != '.') digits += c;
    // Worked: 1.5e+20 gives digits "15" and 21 places before the point, so "15", nineteen zeros
    // and ".0"; 1.25e+00 gives "1.25".
    if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            text += digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            text += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // A negative exponent puts -exponent-1 zeros after "0.": 1.5e-03 gives "0.0015".
        text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return text;
}

// Characters the deserializer's string quoting writes as "\u{..}": controls, separators other than the
// blank, format and private-use characters, and combining marks. The ranges hold the common members of
// those classes (not every unassigned code point): enough for messages, which is all they serve.
bool escaped_in_quotes(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range ranges[] = {
        {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0483, 0x0489},
        {0x0591, 0x05BD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x064B, 0x065F},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
        {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x20D0, 0x20FF},
        {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x40000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    };
    // A linear walk over the ranges; a character found in none is copied by debug_quoted as it
    // stands.
    for (const Range& range : ranges)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

// A string as the deserializer quotes it: in double quotes, with quote, backslash and the characters
// above escaped.
std::string debug_quoted(const std::string& text) {
    std::string out = "\"";
    std::size_t pos = 0;
    // A string that is not valid UTF-8 cannot be decoded, so it is copied byte for byte with
    // nothing escaped, quotes and backslashes included.
    const bool valid = is_valid_utf8(text);
    while (pos < text.size()) {
        if (!valid) {
            out += text[pos++];
            continue;
        }
        const std::size_t start = pos;
        // decode_utf8 moves pos past the character, so start..pos are its bytes, copied whole when
        // no escape applies.
        const char32_t c = decode_utf8(text, pos);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case 0: out += "\\0"; break;
        default:
            if (escaped_in_quotes(c)) {
                char hex[16];
                auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
                (void)ec;
                out += "\\u{";
                out.append(hex, end);
                out += "}";
            } else {
                out.append(text, start, pos - start);
            }
        }
    }
    out += "\"";
    return out;
}

std::string invalid_type(const std::string& found, const Kind& kind) {
    return msg("invalid type: {}, expected {}", found, kind.expected);
}

std::string invalid_value(const std::string& found, const Kind& kind) {
    return msg("invalid value: {}, expected {}", found, kind.expected);
}

// Used as the expected part of a length message: a two-field struct Foo gives "invalid length 1,
// expected struct Foo with 2 elements".
std::string with_elements(const StructSpec& spec) {
    return msg("struct {} with {} elements", spec.name, spec.fields.size());
}

std::string invalid_length(std::size_t length, const std::string& expected) {
    return msg("invalid length {}, expected {}", length, expected);
}

// An integer that is not negative, whichever of nlohmann's two integer types holds it.
std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
    // Both integer types are asked because a value built in code from a signed int is stored
    // signed even when it is not negative.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Checks a scalar against a scalar kind. An empty optional means the value fits.
std::optional<std::string> scalar_mismatch(const nlohmann::json& value, const Kind& kind) {
    switch (kind.type) {
    case Kind::Type::any: return std::nullopt;
    case Kind::Type::string:
        if (value.is_string()) return std::nullopt;
        break;
    case Kind::Type::boolean:
        if (value.is_boolean()) return std::nullopt;
        break;
    case Kind::Type::unsigned_integer:
        // A non-negative integer above the maximum, or any negative integer, is an invalid value
        // rather than an invalid type: -1 as u8 gives "invalid value: integer `-1`, expected u8";
        // a float such as 1.5 falls through to invalid type.
        if (auto n = non_negative(value)) {
            if (*n <= kind.max_unsigned) return std::nullopt;
            return invalid_value(describe_found(value), kind);
        }
        if (value.is_number_integer()) return invalid_value(describe_found(value), kind);
        break;
    case Kind::Type::signed_integer:
        if (auto n = non_negative(value)) {
            // 2147483648 as i32 exceeds the maximum and so is an invalid value, not an invalid
            // type.
            if (*n <= static_cast<std::uint64_t>(kind.max_signed)) return std::nullopt;
            return invalid_value(describe_found(value), kind);
        }
        if (value.is_number_integer()) {
            const auto n = value.get<std::int64_t>();
            if (n >= kind.min_signed && n <= kind.max_signed) return std::nullopt;
            return invalid_value(describe_found(value), kind);
        }
        break;
    case Kind::Type::sequence:
    // A scalar met where a container was expected falls through to invalid type.
    case Kind::Type::structure: break;
    }
    return invalid_type(describe_found(value), kind);
}

// The type comes from the kind, not the data: an any value keeps whatever JSON it was given in
// data.
Value scalar_value(nlohmann::json data, const Kind& kind) {
    Value value;
    value.type = kind.type;
    value.data = std::move(data);
    return value;
}

// An absent value has no data, so its accessors give their empty answers: empty text, false, 0.
Value absent_value(const Kind& kind) {
    Value value;
    value.type = kind.type;
    value.absent = true;
    return value;
}

// What a defaulted field without its own fallback reads as; an any or structure field gets null.
nlohmann::json empty_of(const Kind& kind) {
    switch (kind.type) {
    case Kind::Type::string: return "";
    case Kind::Type::boolean: return false;
    case Kind::Type::unsigned_integer: return 0u;
    case Kind::Type::signed_integer: return 0;
    case Kind::Type::sequence: return nlohmann::json::array();
    case Kind::Type::any:
    case Kind::Type::structure: break;
    }
    return nullptr;
}

Value fallback_value(const Field& field) {
    // The fallback is read against the field's kind like any input; one that does not fit becomes
    // absent instead of an error, so a defaulted structure field without a fallback is absent,
    // null being no struct.
    const nlohmann::json& fallback = field.fallback.is_null() ? empty_of(field.kind) : field.fallback;
    Result<Value> read = read_value(fallback, field.kind);
    if (read) return std::move(read).value();
    return absent_value(field.kind);
}

// --- Reading text --------------------------------------------------------------------------------------

// nlohmann reads through this iterator, which lets the reader know how far the lexer has got. The lexer
// looks one byte past a number; `hit_end` tells whether it met the end of the text instead.
struct Cursor {
    // One past the last byte the lexer has taken, so its distance from the text's start is the
    // count of bytes consumed.
    const char* pos = nullptr;
    bool hit_end = false;
};

// The first and the end iterator point at one Cursor: each step publishes the new position, and a
// comparison that finds the end records that the lexer asked for input past the last byte.
class CountingIterator {
public:
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    using iterator_category = std::input_iterator_tag;

    CountingIterator() = default;
    CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        cursor_->pos = p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Comparing has a side effect: nlohmann's reader compares with the end before fetching each
    // byte, so equality means the lexer ran out of text.
    bool operator==(const CountingIterator& other) const {
        const bool equal = p_ == other.p_;
        if (equal && cursor_) cursor_->hit_end = true;
        return equal;
    }
    bool operator!=(const CountingIterator& other) const { return !(*this == other); }

private:
    const char* p_ = nullptr;
    Cursor* cursor_ = nullptr;
};

// The four blanks JSON allows between tokens; no other space counts.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line and column of a byte offset as the deserializer counts them: the column is the number of bytes of
// the line before the offset. Offsets are mostly asked for in increasing order, so lines are counted on
// from the last answer.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    // Worked: in "ab\ncd" offset 4 passes the line feed at 2, so the line is 2, the line starts at
    // 3 and the column is 1.
    Position at(std::size_t offset) {
        offset = std::min(offset, text_.size());
        // An offset earlier than the last answer starts the count again from the first byte.
        if (offset < scanned_) {
            scanned_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        for (; scanned_ < offset; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        return Position{line_, offset - line_start_};
    }

private:
    std::string_view text_;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

// Feeds nlohmann's SAX events through checks against the expected Kind, with one frame per open
// array or object; each check that fails stores the first message in error_ and returns false,
// which stops the parse, and run returns either that message or the Value delivered at the root.
class StrictReader {
public:
    using json_t = nlohmann::json;

    // An empty view may carry no pointer; the cursor arithmetic wants a real one.
    StrictReader(std::string_view text, const Kind& root)
        : text_(text.data() ? text : std::string_view("", 0)), lines_(text_), root_(root) {}

    Result<Value> run() {
        static const char kBom[] = "\xEF\xBB\xBF";
        if (text_.substr(0, 3) == kBom) return fail(located("expected value", lines_.at(1)));
        cursor_.pos = text_.data();
        CountingIterator first(text_.data(), &cursor_);
        CountingIterator last(text_.data() + text_.size(), &cursor_);
        try {
            // The true asks for one value filling the whole input; the false keeps comments
            // refused.
            json_t::sax_parse(first, last, this, nlohmann::detail::input_format_t::json, true, false);
        } catch (const std::exception& e) {
            // An exception out of the parser is located at the cursor, unless an event already
            // recorded the failure, whose message is kept.
            if (!error_) error_ = located(e.what(), lines_.at(offset()));
        }
        if (error_) return fail(*error_);
        // No error and no root value: the text ended before any value was complete.
        if (!result_) return fail(located("EOF while parsing a value", lines_.at(text_.size())));
        // nlohmann takes a zero byte for the end of the input.
        if (const std::size_t rest = skip_space(last_end_); rest < text_.size())
            return fail(located("trailing characters", lines_.at(rest + 1)));
        return std::move(*result_);
    }

    // --- nlohmann SAX events -----------------------------------------------------------------------

    bool null() { return scalar(nullptr, offset()); }
    bool boolean(bool value) { return scalar(value, offset()); }
    // nlohmann reports a number here only when it began with a minus, so a zero here was written
    // "-0"; a number's end is one byte before the cursor unless the number ended the text.
    bool number_integer(json_t::number_integer_t value) {
        // "-0" is a float to the deserializer (there is no negative zero integer).
        if (value == 0) return scalar(-0.0, number_end());
        return scalar(value, number_end());
    }
    bool number_unsigned(json_t::number_unsigned_t value) { return scalar(value, number_end()); }
    // A non-finite float is refused as out of range at the number's end.
    bool number_float(json_t::number_float_t value, const json_t::string_t&) {
        const std::size_t end = number_end();
        if (!std::isfinite(value)) return failed("number out of range", lines_.at(end));
        return scalar(value, end);
    }
    // Strings and literals are located at the cursor: the lexer stops on their last byte, unlike a
    // number, which it ends by reading one byte more.
    bool string(json_t::string_t& value) { return scalar(std::move(value), offset()); }
    bool binary(json_t::binary_t&) { return failed("unexpected binary value", lines_.at(offset())); }

    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json_t::string_t& key) {
        last_end_ = offset();
        last_ = Last::key;
        Frame& frame = stack_.back();
        // An any object keeps the key for insert_any; in a struct's map form the key chooses the
        // field whose value comes next.
        if (frame.mode == Mode::any) {
            frame.key = std::move(key);
        } else if (frame.mode == Mode::struct_map) {
            const auto& fields = frame.spec->fields;
            // An unknown key leaves pending at -1, so expected gives no kind and its value,
            // however deep, is read and dropped.
            frame.pending = -1;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (frame.seen[i]) {
                    // The key event comes right after the key's closing quote, so the duplicate is
                    // located where the blanks after it end.
                    std::size_t at = last_end_;
                    while (at < text_.size() && is_json_space(text_[at])) ++at;
                    return failed(msg("duplicate field `{}`", key), lines_.at(at));
                }
                frame.seen[i] = true;
                frame.pending = static_cast<int>(i);
                break;
            }
        }
        return true;
    }

    // nlohmann's message serves only as a clue: syntax_error words the failure from the last event
    // and the bytes after it. Returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (!error_) syntax_error(ex.what());
        return false;
    }

private:
    // any builds a plain JSON value, ignored reads an unknown field's container without keeping
    // it, sequence collects elements, and struct_map and struct_array build a structure from an
    // object or an array.
    enum class Mode { any, ignored, sequence, struct_map, struct_array };
    // What the last event was; syntax_error decides from it what should have come next.
    enum class Last { none, open_array, open_object, key, value };

    struct Frame {
        Mode mode = Mode::any;
        bool is_array = false;
        const Kind* kind = nullptr;
        std::shared_ptr<const StructSpec> spec;
        Value value;             // sequence and struct frames
        json_t data;             // any frames
        std::string key;         // any object frames: the key of the value that comes next
        std::vector<bool> seen;  // struct_map frames
        int pending = -1;        // struct_map frames: the field whose value comes next, -1 for an unknown key
    };

    // What the next value must be; nullptr when it is skipped. `extra` is set for an element past the end
    // of a struct's array form.
    const Kind* expected(bool& extra) const {
        extra = false;
        if (stack_.empty()) return &root_;
        const Frame& frame = stack_.back();
        // Static so the pointer handed out for an any frame stays valid after the call.
        static const Kind kAny = Kind::any();
        switch (frame.mode) {
        case Mode::any: return &kAny;
        case Mode::ignored: return nullptr;
        case Mode::sequence: return frame.kind->element.get();
        case Mode::struct_map:
            return frame.pending < 0 ? nullptr : &frame.spec->fields[static_cast<std::size_t>(frame.pending)].kind;
        case Mode::struct_array:
            // In array form the count of items read so far gives the next field: a fourth element
            // for a three-field struct is extra.
            if (frame.value.items.size() >= frame.spec->fields.size()) {
                extra = true;
                return nullptr;
            }
            return &frame.spec->fields[frame.value.items.size()].kind;
        }
        return nullptr;
    }

    // Only a struct's field carries a presence, so only there can null stand for an absent value;
    // sequence and any elements have no field.
    const Field* pending_field() const {
        if (stack_.empty()) return nullptr;
        const Frame& frame = stack_.back();
        if (frame.mode == Mode::struct_map && frame.pending >= 0)
            return &frame.spec->fields[static_cast<std::size_t>(frame.pending)];
        if (frame.mode == Mode::struct_array && frame.value.items.size() < frame.spec->fields.size())
            return &frame.spec->fields[frame.value.items.size()];
        return nullptr;
    }

    bool scalar(json_t data, std::size_t end) {
        // Found from the previous token's end, so it must be taken before last_end_ moves.
        const std::size_t start = token_start();
        last_end_ = end;
        last_ = Last::value;
        // A float counts only when its text ends in 0: "-0" reaches here as -0.0, while "0e5" does
        // not count. In "[01]" the zero is followed by a digit and fails as invalid number at
        // column 3.
        last_was_zero_ = (data.is_number_unsigned() && data.get<std::uint64_t>() == 0) ||
                         (data.is_number_float() && data.get<double>() == 0.0 && text_[end - 1] == '0');
        // The deserializer reads a whole number before judging its type, and a leading zero followed by
        // a digit is not a number.
        if (last_was_zero_ && end < text_.size() && text_[end] >= '0' && text_[end] <= '9')
            return failed("invalid number", lines_.at(end + 1));
        bool extra = false;
        const Kind* kind = expected(extra);
        // An element beyond a full array form is trailing characters at its first byte.
        if (extra) return failed("trailing characters", lines_.at(start + 1));
        if (!kind) return true;
        // Inside an any container nothing is checked; the value is only added to the container.
        if (!stack_.empty() && stack_.back().mode == Mode::any) {
            insert_any(std::move(data));
            return true;
        }
        const Field* field = pending_field();
        // null for an optional field means absent, whatever the field's kind.
        if (data.is_null() && field && field->presence == Presence::optional) {
            Value value = absent_value(*kind);
            value.end = lines_.at(end);
            return deliver(std::move(value));
        }
        // A scalar where a sequence or structure was expected is an invalid type at the scalar's
        // end.
        if (kind->type == Kind::Type::sequence || kind->type == Kind::Type::structure) {
            return failed(invalid_type(describe_found(data), *kind), lines_.at(end));
        }
        if (auto mismatch = scalar_mismatch(data, *kind)) return failed(*mismatch, lines_.at(end));
        Value value = scalar_value(std::move(data), *kind);
        value.end = lines_.at(end);
        return deliver(std::move(value));
    }

    bool open(bool is_array) {
        // The cursor is just past the bracket, so the bracket is one byte back.
        const std::size_t bracket = offset() - 1;
        last_end_ = offset();
        last_ = is_array ? Last::open_array : Last::open_object;
        bool extra = false;
        const Kind* kind = expected(extra);
        // Past a full array form, a container element is trailing characters at its bracket.
        if (extra) return failed("trailing characters", lines_.at(bracket + 1));
        Frame frame;
        frame.is_array = is_array;
        frame.kind = kind;
        // No kind means the container is skipped: its contents still raise events, but every
        // nested frame is ignored too and scalars are dropped.
        if (!kind) {
            frame.mode = Mode::ignored;
        } else if (kind->type == Kind::Type::any) {
            frame.mode = Mode::any;
            frame.data = is_array ? json_t::array() : json_t::object();
        } else if (kind->type == Kind::Type::sequence && is_array) {
            frame.mode = Mode::sequence;
            frame.value.type = Kind::Type::sequence;
        } else if (kind->type == Kind::Type::structure && (!is_array || kind->fields->array_form)) {
            frame.mode = is_array ? Mode::struct_array : Mode::struct_map;
            frame.spec = kind->fields;
            frame.value.type = Kind::Type::structure;
            frame.value.spec = kind->fields;
            frame.value.from_array = is_array;
            // The map form sizes items and seen up front so each field lands at its own index
            // whatever the key order; the array form grows by push_back instead.
            if (!is_array) {
                frame.seen.assign(kind->fields->fields.size(), false);
                frame.value.items.resize(kind->fields->fields.size());
            }
        } else {
            // The deserializer names a container by its opening bracket without reading it.
            return failed(invalid_type(is_array ? "sequence" : "map", *kind), lines_.at(bracket));
        }
        if (stack_.size() + 1 > kMaxDepth) return failed("recursion limit exceeded", lines_.at(bracket + 1));
        stack_.push_back(std::move(frame));
        return true;
    }

    // The cursor is just past the closing bracket, which ends the value.
    bool close() {
        const std::size_t end = offset();
        last_end_ = end;
        last_ = Last::value;
        last_was_zero_ = false;
        // The frame is popped before delivery, so deliver hands the value to the enclosing frame,
        // or to result_ at the root.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        switch (frame.mode) {
        case Mode::ignored: return true;
        case Mode::any: {
            // A nested any container goes into its parent's JSON; only the outermost any frame
            // becomes a Value.
            if (!stack_.empty() && stack_.back().mode == Mode::any) {
                insert_any(std::move(frame.data));
                return true;
            }
            Value value = scalar_value(std::move(frame.data), Kind::any());
            value.end = lines_.at(end);
            return deliver(std::move(value));
        }
        case Mode::sequence: break;
        case Mode::struct_map: {
            const auto& fields = frame.spec->fields;
            // Fields never named are filled in at the closing brace: required ones fail there as
            // missing field, optional ones are absent and defaulted ones take their fallback.
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (frame.seen[i]) continue;
                switch (fields[i].presence) {
                case Presence::required: return failed(msg("missing field `{}`", fields[i].name), lines_.at(end));
                case Presence::optional: frame.value.items[i] = absent_value(fields[i].kind); break;
                case Presence::defaulted: frame.value.items[i] = fallback_value(fields[i]); break;
                }
            }
            break;
        }
        case Mode::struct_array: {
            const auto& fields = frame.spec->fields;
            // A short array is filled from fallbacks only while the remaining fields are
            // defaulted: [1] for a three-field struct Foo whose second field is not defaulted
            // gives "invalid length 1, expected struct Foo with 3 elements".
            for (std::size_t i = frame.value.items.size(); i < fields.size(); ++i) {
                if (fields[i].presence != Presence::defaulted)
                    return failed(invalid_length(i, with_elements(*frame.spec)), lines_.at(end));
                frame.value.items.push_back(fallback_value(fields[i]));
            }
            break;
        }
        }
        frame.value.end = lines_.at(end);
        return deliver(std::move(frame.value));
    }

    void insert_any(json_t data) {
        Frame& frame = stack_.back();
        // An object member goes under the key stored by the last key event; a repeated key keeps
        // its last value.
        if (frame.is_array) frame.data.push_back(std::move(data));
        else frame.data[frame.key] = std::move(data);
    }

    // Stores a finished value at its place: the root result, the next item of a sequence or
    // array-form struct, or the pending field's slot of a map-form struct.
    bool deliver(Value value) {
        if (stack_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Frame& frame = stack_.back();
        switch (frame.mode) {
        case Mode::sequence:
        case Mode::struct_array: frame.value.items.push_back(std::move(value)); break;
        // pending is set here: a value for an unknown key is never built, so it never reaches
        // deliver.
        case Mode::struct_map: frame.value.items[static_cast<std::size_t>(frame.pending)] = std::move(value); break;
        case Mode::any:
        case Mode::ignored: break;
        }
        return true;
    }

    // --- Positions -------------------------------------------------------------------------------------

    std::size_t offset() const { return static_cast<std::size_t>(cursor_.pos - text_.data()); }

    // The lexer has read one byte past a number unless the number ended the text.
    std::size_t number_end() const { return cursor_.hit_end ? offset() : offset() - 1; }

    std::size_t skip_space(std::size_t at) const {
        while (at < text_.size() && is_json_space(text_[at])) ++at;
        return at;
    }

    // The first byte of the token just read: past the white space and the one separator after the
    // previous token.
    std::size_t token_start() const {
        std::size_t at = skip_space(last_end_);
        // Worked: after "[1, 2", last_end_ is just past the 1, so the comma and the blank are
        // skipped and the 2 is found.
        if (last_ != Last::none && at < text_.size() && (text_[at] == ',' || text_[at] == ':'))
            at = skip_space(at + 1);
        return at;
    }

    std::string located(std::string_view message, Position at) const {
        return msg("{} at line {} column {}", message, at.line, at.column);
    }

    // Keeps the first failure only and returns false, which each SAX event passes back to stop the
    // parse.
    bool failed(std::string message, Position at) {
        if (!error_) error_ = located(message, at);
        return false;
    }

    // --- Syntax errors ---------------------------------------------------------------------------------
    // nlohmann's own texts describe its parser; these are the deserializer's, chosen from where the
    // reading stopped.

    void fail_at_byte(std::string_view message, std::size_t at) { failed(std::string(message), lines_.at(at + 1)); }
    // A failure at the end is located after the last byte.
    void fail_at_end(std::string_view message) { failed(std::string(message), lines_.at(text_.size())); }

    void string_error(std::string what) {
        // The rest of nlohmann's text quotes the input, which must not steer the choice.
        what = what.substr(0, what.find("; last read:"));
        const Position at = lines_.at(offset());
        // An unterminated string is an end-of-input failure, located after the last byte.
        if (what.find("missing closing quote") != std::string::npos) return fail_at_end("EOF while parsing a string");
        if (what.find("control character") != std::string::npos)
            return (void)failed("control character (\\u0000-\\u001F) found while parsing a string", at);
        if (what.find("surrogate U+D800..U+DBFF") != std::string::npos) {
            // Either another escape followed that is not a trailing surrogate, or none did.
            const std::size_t here = offset();
            const bool escape_followed = here >= 6 && text_.substr(here - 6, 2) == "\\u";
            return (void)failed(escape_followed ? "lone leading surrogate in hex escape" : "unexpected end of hex escape",
                                at);
        }
        if (what.find("surrogate U+DC00..U+DFFF") != std::string::npos)
            return (void)failed("lone leading surrogate in hex escape", at);
        if (what.find("UTF-8") != std::string::npos) return (void)failed("invalid unicode code point", at);
        // Any other failure after the lexer ran out of text counts as the string being cut short.
        if (cursor_.hit_end) return fail_at_end("EOF while parsing a string");
        if (what.find("4 hex digits") != std::string::npos) {
            // The deserializer reads four bytes before judging them.
            const std::size_t escape = text_.rfind("\\u", offset());
            if (escape != std::string_view::npos && text_.size() - escape < 6)
                return fail_at_end("EOF while parsing a string");
        }
        failed("invalid escape", at);
    }

    // Chooses the message from the first byte of the value that failed: a quote, a number's sign
    // or digit, or a literal's first letter; anything else is expected value.
    void value_error(std::size_t at, std::string what) {
        if (at >= text_.size()) return fail_at_end("EOF while parsing a value");
        const char c = text_[at];
        if (c == '"') return string_error(what);
        if (c == '-' || (c >= '0' && c <= '9')) {
            // An overflow message from nlohmann becomes out of range at the number's end.
            if (what.find("number overflow") != std::string::npos)
                return (void)failed("number out of range", lines_.at(number_end()));
            // Text ending inside the number counts as cut short rather than malformed.
            if (offset() >= text_.size() && cursor_.hit_end) return fail_at_end("EOF while parsing a value");
            return (void)failed("invalid number", lines_.at(offset()));
        }
        if (c == 't' || c == 'f' || c == 'n') {
            if (offset() >= text_.size() && cursor_.hit_end) return fail_at_end("EOF while parsing a value");
            return (void)failed("expected ident", lines_.at(offset()));
        }
        fail_at_byte("expected value", at);
    }

    // True while reading the array form of a struct that already has a value for each field.
    bool array_form_full() const {
        const Frame& frame = stack_.back();
        return frame.mode == Mode::struct_array && frame.value.items.size() >= frame.spec->fields.size();
    }

    // at is the first byte after the last token and its blanks; the last event and that byte
    // together choose the message, so "[1 2" gives expected `,` or `]`, "[1,]" gives trailing
    // comma and "{1:2}" gives key must be a string.
    void syntax_error(const std::string& what) {
        std::size_t at = skip_space(last_end_);
        const bool at_end = at >= text_.size();
        switch (last_) {
        case Last::none: return value_error(at, what);
        case Last::open_array:
            if (at_end) return fail_at_end("EOF while parsing a list");
            // An element after a full array form is trailing characters even when it is malformed.
            if (array_form_full()) return fail_at_byte("trailing characters", at);
            return value_error(at, what);
        case Last::open_object:
            if (at_end) return fail_at_end("EOF while parsing an object");
            if (text_[at] == '"') return string_error(what);
            return fail_at_byte("key must be a string", at);
        case Last::key:
            if (at_end) return fail_at_end("EOF while parsing an object");
            // After a key only a colon may come; the value after it is judged like any other.
            if (text_[at] != ':') return fail_at_byte("expected `:`", at);
            return value_error(skip_space(at + 1), what);
        case Last::value: break;
        }
        // A zero directly followed by a digit is an invalid number at that digit.
        if (last_was_zero_ && at == last_end_ && !at_end && text_[at] >= '0' && text_[at] <= '9')
            return fail_at_byte("invalid number", at);
        // With no frame open the root value is complete, so anything but the end is trailing.
        if (stack_.empty()) {
            if (at_end) return fail_at_end("EOF while parsing a value");
            return fail_at_byte("trailing characters", at);
        }
        if (stack_.back().is_array) {
            if (at_end) return fail_at_end("EOF while parsing a list");
            // In an array only a comma may follow an element; once the array form is full, more
            // text is trailing characters instead.
            if (text_[at] != ',') return fail_at_byte(array_form_full() ? "trailing characters" : "expected `,` or `]`", at);
            const std::size_t next = skip_space(at + 1);
            if (next < text_.size() && text_[next] == ']') return fail_at_byte("trailing comma", next);
            if (array_form_full()) return fail_at_byte("trailing characters", next);
            return value_error(next, what);
        }
        if (at_end) return fail_at_end("EOF while parsing an object");
        if (text_[at] != ',') return fail_at_byte("expected `,` or `}`", at);
        const std::size_t next = skip_space(at + 1);
        // After a comma in an object a key must follow; inside a skipped object the end is
        // reported as the object's.
        if (next >= text_.size())
            return fail_at_end(stack_.back().mode == Mode::ignored ? "EOF while parsing an object" : "EOF while parsing a value");
        if (text_[next] == '}') return fail_at_byte("trailing comma", next);
        if (text_[next] == '"') return string_error(what);
        fail_at_byte("key must be a string", next);
    }

    std::string_view text_;
    LineCounter lines_;
    // A reference: the Kind must outlive the reader, which read builds and runs in one expression.
    const Kind& root_;
    Cursor cursor_;
    std::vector<Frame> stack_;
    // The offset just past the last token the reader handled, from which token_start and
    // syntax_error search onwards.
    std::size_t last_end_ = 0;
    Last last_ = Last::none;
    bool last_was_zero_ = false;  // a leading zero may not be followed by a digit
    std::optional<Value> result_;
    std::optional<std::string> error_;
};

// --- Reading a parsed value ----------------------------------------------------------------------------

Result<Value> read_struct_value(const nlohmann::json& data, const Kind& kind) {
    // Reads a struct from JSON already parsed, for read_value and fallbacks, so its messages carry
    // no position, and no duplicate check is needed since a parsed object holds one value per key.
    const StructSpec& spec = *kind.fields;
    Value value;
    value.type = Kind::Type::structure;
    value.spec = kind.fields;
    if (data.is_object()) {
        value.items.resize(spec.fields.size());
        std::vector<bool> seen(spec.fields.size(), false);
        // Members come in nlohmann::json's key order, so the first failing member is the first by
        // key, not by its place in any text; keys the spec does not name are ignored.
        for (const auto& [key, member] : data.items()) {
            for (std::size_t i = 0; i < spec.fields.size(); ++i) {
                const Field& field = spec.fields[i];
                if (field.name != key) continue;
                seen[i] = true;
                if (member.is_null() && field.presence == Presence::optional) {
                    value.items[i] = absent_value(field.kind);
                } else {
                    Result<Value> read = read_value(member, field.kind);
                    if (!read) return read.take_error();
                    value.items[i] = std::move(read).value();
                }
                break;
            }
        }
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            if (seen[i]) continue;
            const Field& field = spec.fields[i];
            switch (field.presence) {
            case Presence::required: return fail(msg("missing field `{}`", field.name));
            case Presence::optional: value.items[i] = absent_value(field.kind); break;
            case Presence::defaulted: value.items[i] = fallback_value(field); break;
            }
        }
        return value;
    }
    if (data.is_array() && spec.array_form) {
        value.from_array = true;
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            const Field& field = spec.fields[i];
            if (i >= data.size()) {
                if (field.presence != Presence::defaulted) return fail(invalid_length(i, with_elements(spec)));
                value.items.push_back(fallback_value(field));
                continue;
            }
            if (data[i].is_null() && field.presence == Presence::optional) {
                value.items.push_back(absent_value(field.kind));
                continue;
            }
            Result<Value> read = read_value(data[i], field.kind);
            if (!read) return read.take_error();
            value.items.push_back(std::move(read).value());
        }
        // Extra elements are checked only after every field has been read: [1,2,3] for a two-field
        // struct gives "invalid length 3, expected fewer elements in array".
        if (data.size() > spec.fields.size()) return fail(invalid_length(data.size(), "fewer elements in array"));
        return value;
    }
    // An array for a struct without the array form is named sequence, as the text reader names it.
    if (data.is_array()) return fail(invalid_type("sequence", kind));
    return fail(invalid_type(describe_found(data), kind));
}

}  // namespace

// --- Kinds -----------------------------------------------------------------------------------------------

Kind Kind::any() { return make_kind(Type::any, "any value"); }
Kind Kind::string() { return make_kind(Type::string, "a string"); }
Kind Kind::boolean() { return make_kind(Type::boolean, "a boolean"); }
// Unsigned kinds differ only in name and maximum; the name is what messages say was expected.
Kind Kind::u8() { return unsigned_kind("u8", 0xff); }
Kind Kind::u16() { return unsigned_kind("u16", 0xffff); }
Kind Kind::u32() { return unsigned_kind("u32", 0xffffffffu); }
Kind Kind::u64() { return unsigned_kind("u64", UINT64_MAX); }
Kind Kind::i32() { return signed_kind("i32", INT32_MIN, INT32_MAX); }
Kind Kind::i64() { return signed_kind("i64", INT64_MIN, INT64_MAX); }

// The element kind is shared, so copies of this Kind share one element kind.
Kind Kind::sequence(Kind element) {
    Kind kind = make_kind(Type::sequence, "a sequence");
    kind.element = std::make_shared<const Kind>(std::move(element));
    return kind;
}

// The expected text is "struct " and the spec's name, taken before the spec is moved.
Kind Kind::structure(StructSpec spec) {
    Kind kind = make_kind(Type::structure, "struct " + spec.name);
    kind.fields = std::make_shared<const StructSpec>(std::move(spec));
    return kind;
}

// --- Values ----------------------------------------------------------------------------------------------

const Value& Value::field(std::string_view name) const {
    // One static absent value answers every lookup that finds nothing or a value that is no
    // structure, so a reference can always be returned.
    static const Value kAbsent = [] {
        Value value;
        value.absent = true;
        return value;
    }();
    if (!spec) return kAbsent;
    // Bounded by items too, so a structure whose items are fewer than its fields answers absent
    // for the rest.
    for (std::size_t i = 0; i < spec->fields.size() && i < items.size(); ++i) {
        if (spec->fields[i].name == name) return items[i];
    }
    return kAbsent;
}

// A value that is not a string reads as the empty text.
const std::string& Value::text() const {
    static const std::string kEmpty;
    return data.is_string() ? data.get_ref<const std::string&>() : kEmpty;
}

// Anything but a boolean true reads as false.
bool Value::flag() const { return data.is_boolean() && data.get<bool>(); }

// A negative or non-integer value reads as 0.
std::uint64_t Value::unsigned_number() const { return non_negative(data).value_or(0); }

std::int64_t Value::signed_number() const {
    if (data.is_number_unsigned()) return static_cast<std::int64_t>(data.get<std::uint64_t>());
    return data.is_number_integer() ? data.get<std::int64_t>() : 0;
}

std::vector<std::string> Value::texts() const {
    std::vector<std::string> out;
    out.reserve(items.size());
    // Each item's text, empty for items that are not strings.
    for (const Value& item : items) out.push_back(item.text());
    return out;
}

// --- Reading -----------------------------------------------------------------------------------------------

Result<Value> read(std::string_view text, const Kind& kind) { return StrictReader(text, kind).run(); }

// Checks JSON already parsed against a kind by the same rules as the text reader, but with no
// positions in messages, stopping at the first element or field that fails.
Result<Value> read_value(const nlohmann::json& data, const Kind& kind) {
    switch (kind.type) {
    // An any value keeps the JSON whole, unchecked.
    case Kind::Type::any: return scalar_value(data, kind);
    case Kind::Type::sequence: {
        if (!data.is_array()) return fail(invalid_type(describe_found(data), kind));
        Value value;
        value.type = Kind::Type::sequence;
        value.items.reserve(data.size());
        for (const auto& element : data) {
            // The first element that fails ends the read with its message.
            Result<Value> read = read_value(element, *kind.element);
            if (!read) return read.take_error();
            value.items.push_back(std::move(read).value());
        }
        return value;
    }
    case Kind::Type::structure: return read_struct_value(data, kind);
    default: break;
    }
    // Scalars are checked with the same rules as in the text reader.
    if (auto mismatch = scalar_mismatch(data, kind)) return fail(*mismatch);
    return scalar_value(data, kind);
}

// Names a JSON value as messages do; containers are named by kind alone.
std::string describe_found(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Worked: 1.0 is shortest as 1e+00, so the text is "floating point `1.0`".
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
    }
    return "unknown value";
}

}  // namespace tavelo::json
