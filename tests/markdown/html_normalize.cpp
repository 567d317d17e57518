/*
 * Brings HTML to one form so that two renderings compare equal when they differ only in
 * whitespace, attribute order, tag-name case or the spelling of character references.
 * Normalizer::run cuts the input into CDATA, tags and text. Tags go to tag(), which lowercases the
 * name, sorts the attributes and re-escapes their values. Text goes to text(), which decodes
 * references through read_reference and passes plain runs to data(). The members last_, last_tag_
 * and in_pre_ remember what came just before, which decides where whitespace collapses and where
 * it is trimmed around block tags.
 */
#include "html_normalize.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.h"

namespace tavelo::test_support {
namespace {

// The six ASCII whitespace characters, tested without depending on the locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whitespace next to these tags is dropped by data() and tag().
bool is_block_tag(std::string_view tag) {
    static constexpr std::string_view tags[] = {
        "article",  "header", "aside",  "hgroup",   "blockquote", "hr",      "iframe",     "body",  "li",
        "map",      "button", "object", "canvas",   "ol",         "caption", "output",     "col",   "p",
        "colgroup", "pre",    "dd",     "progress", "div",        "section", "dl",         "table", "td",
        "dt",       "tbody",  "embed",  "textarea", "fieldset",   "tfoot",   "figcaption", "th",    "figure",
        "thead",    "footer", "tr",     "form",     "ul",         "h1",      "h2",         "h3",    "h4",
        "h5",       "h6",     "video",  "script",   "style"};
    // An exact, case-sensitive search through 50 names, so callers pass lowercased names as tag()
    // produces them.
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

std::string_view rstrip(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view lstrip(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

// Only these five names decode. Any other name, such as "copy", yields nullopt and is written back
// as it stood.
std::optional<char32_t> named_entity(std::string_view name) {
    if (name == "amp") return U'&';
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "quot") return U'"';
    if (name == "nbsp") return U'\u00A0';
    return std::nullopt;
}

// Decodes character references in an attribute value (unknown ones stay as written).
std::string unescape(std::string_view text);

// The single quote is escaped too, so a value that came from single or double quotes ends up
// spelled the same way.
std::string escape_attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A reference at `pos` (which holds '&'): its code point (nullopt when unknown), the text to write
// when unknown, and its length. Length 0 means "not a reference".
struct Reference {
    std::optional<char32_t> code_point;
    std::string fallback;
    std::size_t length = 0;
};

// Example: "&#65;" gives code point 65 and length 5; "&lt" followed by a space gives '<' and
// length 3, because the ';' is optional.
Reference read_reference(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    Reference ref;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const std::size_t digits = i;
        while (i < text.size() && (hex ? is_hex(text[i]) : is_digit(text[i]))) ++i;
        // A numeric reference is refused when it has no digits, has more than 8, runs to the end
        // of the text, or is followed by a letter, e.g. "&#12a".
        if (i == digits || i - digits > 8 || i >= text.size() || is_alpha(text[i])) return {};
        const std::uint32_t value = static_cast<std::uint32_t>(
            std::stoul(std::string(text.substr(digits, i - digits)), nullptr, hex ? 16 : 10));
        ref.fallback = "&" + std::string(text.substr(pos + 2, i - pos - 2)) + ";";
        // Values above 0x10FFFF keep no code point and go out through the fallback.
        if (value <= 0x10FFFF) ref.code_point = static_cast<char32_t>(value);
    } else {
        const std::size_t name = i;
        // A name starts with a letter and continues with letters, digits, '-' or '.'; reaching the
        // end of the text refuses it.
        if (i >= text.size() || !is_alpha(text[i])) return {};
        while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '-' || text[i] == '.')) ++i;
        if (i >= text.size()) return {};
        ref.fallback = "&" + std::string(text.substr(name, i - name)) + ";";
        ref.code_point = named_entity(text.substr(name, i - name));
    }
    // A ';' is consumed when present, so "&amp;" and "&amp" both decode, with lengths 5 and 4.
    if (text[i] == ';') ++i;
    ref.length = i - pos;
    return ref;
}

// Used on attribute values: a known reference becomes UTF-8, and an unknown one keeps its exact
// original text.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            Reference ref = read_reference(text, i);
            if (ref.length) {
                if (ref.code_point)
                    append_utf8(out, *ref.code_point);
                else
                    out += text.substr(i, ref.length);
                i += ref.length;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

class Normalizer {
public:
    std::string run(std::string_view html) {
        std::size_t i = 0;
        while (i < html.size()) {
            // A "<![CDATA[" with no "]]>" falls through and is read as a tag up to the next '>'.
            if (html.substr(i).starts_with("<![CDATA[")) {
                const std::size_t end = html.find("]]>", i);
                if (end != std::string_view::npos) {
                    output_ += html.substr(i, end + 3 - i);
                    i = end + 3;
                    continue;
                }
            }
            if (html[i] == '<') {
                const std::size_t end = html.find('>', i);
                if (end == std::string_view::npos) {
                    ++i;  // the runner's chunking drops a '<' that no '>' closes
                    continue;
                }
                tag(html.substr(i, end + 1 - i));
                i = end + 1;
            } else {
                // A text run stops at the next '<', so every '<' is handled as a tag start.
                std::size_t end = html.find('<', i);
                if (end == std::string_view::npos) end = html.size();
                text(html.substr(i, end - i));
                i = end;
            }
        }
        return std::move(output_);
    }

private:
    // Splits a chunk at references: "a &amp; b" gives data("a "), then '&' written as "&amp;",
    // then data(" b"). A '&' that starts no reference stays inside the plain run.
    void text(std::string_view chunk) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < chunk.size();) {
            if (chunk[i] != '&') {
                ++i;
                continue;
            }
            Reference ref = read_reference(chunk, i);
            if (!ref.length) {
                ++i;
                continue;
            }
            if (i > start) data(chunk.substr(start, i - start));
            output_char(ref);
            i += ref.length;
            start = i;
        }
        if (start < chunk.size()) data(chunk.substr(start));
    }

    void data(std::string_view piece) {
        // Only an item right before this one counts, so text after a reference or a comment is
        // never trimmed.
        const bool after_tag = last_ == Last::end_tag || last_ == Last::start_tag;
        const bool after_block_tag = after_tag && is_block_tag(last_tag_);
        // After a br, leading newlines go, so "<br />\n" and "<br>" compare equal; a self-closing
        // br counts as an end tag, and either way after_tag holds.
        if (after_tag && last_tag_ == "br")
            while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
        std::string collapsed;
        // Outside pre, each whitespace run becomes one space: "a \n\t b" becomes "a b". Inside pre
        // it is kept as written.
        if (!in_pre_) {
            for (std::size_t i = 0; i < piece.size(); ++i) {
                if (is_space(piece[i])) {
                    collapsed += ' ';
                    while (i + 1 < piece.size() && is_space(piece[i + 1])) ++i;
                } else {
                    collapsed += piece[i];
                }
            }
        } else {
            collapsed = piece;
        }
        std::string_view result = collapsed;
        // Leading whitespace is dropped after a block start tag, and both sides after a block end
        // tag. Whitespace before a following block tag is cut in tag().
        if (after_block_tag && !in_pre_) {
            if (last_ == Last::start_tag)
                result = lstrip(result);
            else if (last_ == Last::end_tag)
                result = rstrip(lstrip(result));
        }
        output_ += result;
        last_ = Last::data;
    }

    // The four markup characters go back out escaped and all else as UTF-8, so "&#60;" gives
    // "&lt;" and "&#65;" gives "A".
    void output_char(const Reference& ref) {
        if (!ref.code_point) {
            output_ += ref.fallback;
        } else {
            switch (*ref.code_point) {
                case U'<':
                    output_ += "&lt;";
                    break;
                case U'>':
                    output_ += "&gt;";
                    break;
                case U'&':
                    output_ += "&amp;";
                    break;
                case U'"':
                    output_ += "&quot;";
                    break;
                default:
                    append_utf8(output_, *ref.code_point);
            }
        }
        last_ = Last::ref;
    }

    void tag(std::string_view raw) {
        // Comments, declarations and processing instructions are copied verbatim, and last_ =
        // other keeps the next text untrimmed.
        if (raw.starts_with("<!--") || raw.starts_with("<!") || raw.starts_with("<?")) {
            output_ += raw;
            last_ = Last::other;
            return;
        }
        const bool closing = raw.size() > 2 && raw[1] == '/';
        std::size_t i = closing ? 2 : 1;
        // A '<' not followed by a letter, such as "< b>", is text, and its characters pass through
        // text().
        if (i >= raw.size() || !is_alpha(raw[i])) {
            text(raw);
            return;
        }
        const std::size_t name_start = i;
        while (i < raw.size() && !is_space(raw[i]) && raw[i] != '/' && raw[i] != '>') ++i;
        const std::string name = ascii_lower(raw.substr(name_start, i - name_start));
        // Before a block end tag, trailing whitespace in the output is cut. The pre end tag leaves
        // its contents untouched and clears in_pre_. Attributes on end tags are dropped.
        if (closing) {
            if (name == "pre")
                in_pre_ = false;
            else if (is_block_tag(name))
                output_.resize(rstrip(output_).size());
            output_ += "</" + name + ">";
            last_tag_ = name;
            last_ = Last::end_tag;
            return;
        }
        // Everything between the name and the final '>'.
        std::string_view inner = raw.substr(i, raw.size() - 1 - i);
        // A trailing '/' records the tag as an end tag, so the text after it is trimmed as after a
        // closed element.
        const bool self_closing = rstrip(inner).ends_with("/");
        if (name == "pre") in_pre_ = true;
        if (is_block_tag(name)) output_.resize(rstrip(output_).size());
        output_ += "<" + name;
        auto attrs = attributes(inner);
        // Sorting by name, then by value, makes attribute order irrelevant; duplicate names are
        // all kept.
        std::sort(attrs.begin(), attrs.end());
        for (const auto& [key, value] : attrs) {
            output_ += " " + key;
            // A value is decoded and then re-escaped, so title=a&amp;b and title='a&#38;b' both
            // give title="a&amp;b". A name without '=' is written bare.
            if (value) output_ += "=\"" + escape_attribute(*value) + "\"";
        }
        output_ += ">";
        last_tag_ = name;
        last_ = self_closing ? Last::end_tag : Last::start_tag;
    }

    // A name runs up to whitespace, '/', '=' or '>' and is lowercased; '/' between attributes is
    // skipped like whitespace.
    static std::vector<std::pair<std::string, std::optional<std::string>>> attributes(std::string_view s) {
        std::vector<std::pair<std::string, std::optional<std::string>>> out;
        std::size_t i = 0;
        while (true) {
            while (i < s.size() && (is_space(s[i]) || s[i] == '/')) ++i;
            if (i >= s.size()) break;
            const std::size_t name_start = i;
            while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '=' && s[i] != '>') ++i;
            std::string name = ascii_lower(s.substr(name_start, i - name_start));
            std::size_t j = i;
            while (j < s.size() && is_space(s[j])) ++j;
            if (j < s.size() && s[j] == '=') {
                ++j;
                while (j < s.size() && is_space(s[j])) ++j;
                std::string_view value;
                // A quoted value runs to its matching quote, or to the end when the quote is
                // unclosed. An unquoted value runs to the next whitespace.
                if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                    const std::size_t close = s.find(s[j], j + 1);
                    const std::size_t stop = close == std::string_view::npos ? s.size() : close;
                    value = s.substr(j + 1, stop - j - 1);
                    j = close == std::string_view::npos ? s.size() : close + 1;
                } else {
                    const std::size_t start = j;
                    while (j < s.size() && !is_space(s[j])) ++j;
                    value = s.substr(start, j - start);
                }
                out.emplace_back(std::move(name), unescape(value));
                i = j;
            } else {
                // Without '=', i stays before the whitespace that was looked past, and the next
                // pass skips it.
                out.emplace_back(std::move(name), std::nullopt);
            }
        }
        return out;
    }

    enum class Last { start_tag, end_tag, data, ref, other };
    std::string output_;
    // Starting as a start tag with an empty last_tag_, which is no block tag, leaves leading text
    // untrimmed.
    Last last_ = Last::start_tag;
    std::string last_tag_;
    bool in_pre_ = false;
};

}  // namespace

// A new Normalizer for each call, so no state carries over between documents.
std::string normalize_html(std::string_view html) {
    return Normalizer().run(html);
}

}  // namespace tavelo::test_support
