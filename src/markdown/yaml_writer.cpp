#include "markdown/yaml_writer.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "common/text.h"
#include "markdown/yaml_reader.h"

namespace tavelo::yaml {

namespace {

// libyaml refuses a longer implicit key; stay well below its 1024 characters.
constexpr std::size_t max_implicit_key_bytes = 1000;

void spaces(std::string& out, std::size_t n) { out.append(n, ' '); }

// Characters libyaml accepts raw in a stream.
bool printable(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
           (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// libyaml reads NEL, LS and PS as line breaks, as YAML 1.1 does.
bool line_break(char32_t c) { return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029; }

template <class Pred>
bool every_char(std::string_view s, Pred pred) {
    std::size_t pos = 0;
    while (pos < s.size())
        if (!pred(decode_utf8(s, pos))) return false;
    return true;
}

bool holds_string(const YamlValue& v, std::string_view s) {
    const auto* text = std::get_if<std::string>(&v.value);
    return text && *text == s;
}

// Reads `doc` back with our reader and checks that its root mapping holds `s` as the key's text (when
// `as_key`) and as the value's string.
bool reads_back(const std::string& doc, std::string_view s, bool as_key) {
    auto documents = read_documents(doc);
    if (!documents || documents->size() != 1) return false;
    const Document& d = documents->front();
    const Node& root = d.nodes[d.root];
    if (root.kind != Node::Kind::mapping || root.children.size() != 2) return false;
    const Node& key = d.nodes[root.children[0]];
    const Node& value = d.nodes[root.children[1]];
    if (as_key && (key.kind != Node::Kind::scalar || !holds_string(key.value, s))) return false;
    if (value.kind != Node::Kind::scalar || !holds_string(value.value, s)) return false;
    return true;
}

bool plain_reads_back(std::string_view s, bool as_key) {
    if (s.empty() || s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t') return false;
    if (!every_char(s, [](char32_t c) { return c != 0x0D && printable(c) && !line_break(c); })) return false;
    // A key goes at the start of a line, where "--- " or "... " would be read as a document marker; a
    // value never does, so "--- x" stays plain as a value.
    if (as_key) {
        if (s.size() > max_implicit_key_bytes) return false;
        std::string doc;
        doc.append(s).append(": ").append(s).append("\n");
        return reads_back(doc, s, true);
    }
    std::string doc = "k: ";
    doc.append(s).append("\n");
    return reads_back(doc, s, false);
}

std::string single_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

void append_hex_escape(std::string& out, char prefix, unsigned value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int i = digits - 1; i >= 0; --i) out += hex[(value >> (4 * i)) & 0xF];
}

// Always readable: everything libyaml would not take raw, or would fold, is escaped.
std::string double_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = decode_utf8(s, pos);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case 0x00: out += "\\0"; continue;
            case 0x07: out += "\\a"; continue;
            case 0x08: out += "\\b"; continue;
            case 0x09: out += "\\t"; continue;
            case 0x0A: out += "\\n"; continue;
            case 0x0B: out += "\\v"; continue;
            case 0x0C: out += "\\f"; continue;
            case 0x0D: out += "\\r"; continue;
            case 0x1B: out += "\\e"; continue;
            case 0x85: out += "\\N"; continue;
            case 0x2028: out += "\\L"; continue;
            case 0x2029: out += "\\P"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) append_hex_escape(out, 'x', c, 2);
        else if (!printable(c)) append_hex_escape(out, 'u', c, 4);  // U+FEFF, U+FFFE, U+FFFF
        else append_utf8(out, c);
    }
    out += '"';
    return out;
}

// The single-line form of a string with no line feed: plain, else single-quoted, else double-quoted.
std::string inline_form(std::string_view s, bool as_key) {
    if (plain_reads_back(s, as_key)) return std::string(s);
    if (every_char(s, [](char32_t c) { return c != 0x09 && printable(c) && !line_break(c); }))
        return single_quoted(s);
    return double_quoted(s);
}

// A literal block scalar: header, line feed, then every line at `indent` (empty lines stay empty).
std::string literal_form(std::string_view s, std::size_t indent) {
    std::size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    bool only_breaks = trailing == s.size();
    std::string out = "|";
    std::size_t first = s.find_first_not_of('\n');
    // Auto-detected indentation would take the first line's leading blanks as indentation.
    if (first == std::string_view::npos || s[first] == ' ' || s[first] == '\t') out += '2';
    if (only_breaks || trailing >= 2) out += '+';
    else if (trailing == 0) out += '-';
    out += '\n';
    std::string_view body = s.substr(0, s.size() - (trailing > 0 ? 1 : 0));
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (!line.empty()) {
            spaces(out, indent);
            out.append(line);
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

bool literal_possible(std::string_view s) {
    if (!every_char(s, [](char32_t c) { return c == 0x0A || (printable(c) && !line_break(c)); })) return false;
    std::string doc = "k: " + literal_form(s, 2);
    return reads_back(doc, s, false);
}

// Appends a string that follows a key's colon and blank, or an indicator and blank; a literal block's
// lines go at `content_indent`.
void write_string(std::string& out, std::string_view text, std::size_t content_indent) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        // Only a value built in the program can hold these; a reader could not read them back raw.
        repaired = to_valid_utf8(text);
        text = repaired;
    }
    if (text.find('\n') != std::string_view::npos) {
        if (literal_possible(text)) {
            out += literal_form(text, content_indent);
            return;
        }
        out += double_quoted(text);
    } else {
        out += inline_form(text, false);
    }
    out += '\n';
}

std::string scalar_text(const YamlValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t u) const { return std::to_string(u); }
        std::string operator()(double d) const { return float_text(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const YamlValue::Sequence&) const { return {}; }
        std::string operator()(const YamlValue::Mapping&) const { return {}; }
    };
    return std::visit(Visitor{}, v.value);
}

bool is_collection(const YamlValue& v) {
    return std::holds_alternative<YamlValue::Sequence>(v.value) || std::holds_alternative<YamlValue::Mapping>(v.value);
}

void write_entries(std::string& out, const YamlValue::Mapping& entries, std::size_t indent, bool first_inline);
void write_items(std::string& out, const YamlValue::Sequence& items, std::size_t indent, bool first_inline);

// A value after "- ", "? " or ": " at column `indent`: collections continue on the same line.
void write_after_indicator(std::string& out, const YamlValue& v, std::size_t indent) {
    if (const auto* s = std::get_if<std::string>(&v.value)) return write_string(out, *s, indent + 2);
    if (const auto* seq = std::get_if<YamlValue::Sequence>(&v.value)) {
        if (seq->empty()) out += "[]\n";
        else write_items(out, *seq, indent + 2, true);
        return;
    }
    if (const auto* map = std::get_if<YamlValue::Mapping>(&v.value)) {
        if (map->empty()) out += "{}\n";
        else write_entries(out, *map, indent + 2, true);
        return;
    }
    out += scalar_text(v);
    out += '\n';
}

// A value after the colon of a key at column `indent`.
void write_after_key(std::string& out, const YamlValue& v, std::size_t indent) {
    if (const auto* seq = std::get_if<YamlValue::Sequence>(&v.value)) {
        if (seq->empty()) {
            out += " []\n";
        } else {
            out += '\n';
            write_items(out, *seq, indent, false);  // "- " at the key's own indentation
        }
        return;
    }
    if (const auto* map = std::get_if<YamlValue::Mapping>(&v.value)) {
        if (map->empty()) {
            out += " {}\n";
        } else {
            out += '\n';
            write_entries(out, *map, indent + 2, false);
        }
        return;
    }
    out += ' ';
    write_after_indicator(out, v, indent);
}

// The key's text for an implicit "key:" entry, or nothing when it needs an explicit "? " entry.
std::optional<std::string> implicit_key(const YamlValue& key) {
    if (is_collection(key)) return std::nullopt;
    const auto* s = std::get_if<std::string>(&key.value);
    if (!s) return scalar_text(key);
    if (s->find('\n') != std::string::npos || !is_valid_utf8(*s)) return std::nullopt;
    std::string form = inline_form(*s, true);
    if (form.size() > max_implicit_key_bytes) return std::nullopt;
    return form;
}

// One entry at column `indent`, the line's indentation already written.
void write_entry_at(std::string& out, const YamlValue& key, const YamlValue& value, std::size_t indent) {
    if (auto form = implicit_key(key)) {
        out += *form;
        out += ':';
        write_after_key(out, value, indent);
        return;
    }
    out += "? ";
    write_after_indicator(out, key, indent);
    spaces(out, indent);
    out += ": ";
    write_after_indicator(out, value, indent);
}

void write_entries(std::string& out, const YamlValue::Mapping& entries, std::size_t indent, bool first_inline) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 || !first_inline) spaces(out, indent);
        write_entry_at(out, entries[i].first, entries[i].second, indent);
    }
}

void write_items(std::string& out, const YamlValue::Sequence& items, std::size_t indent, bool first_inline) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0 || !first_inline) spaces(out, indent);
        out += "- ";
        write_after_indicator(out, items[i], indent);
    }
}

}  // namespace

void write_entry(std::string& out, std::string_view key, const YamlValue& value) {
    write_entry_at(out, YamlValue{std::string(key)}, value, 0);
}

std::string float_text(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, r.ptr);
    // to_chars writes the exponent like printf ("1e+100", "1e-07"); its sign "+" and leading zeros add nothing.
    if (std::size_t e = text.find('e'); e != std::string::npos) {
        std::size_t digits = e + 1;
        if (text[digits] == '+') text.erase(digits, 1);
        else if (text[digits] == '-') ++digits;
        while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
        return text;
    }
    // Without a point or an exponent the text would read back as an integer.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace tavelo::yaml
