// The line reader of plain front matter blocks. Every rule here is narrower than YAML's: a block that
// falls outside them in any way goes to libyaml, so only the common shape needs to be read exactly.

#include "markdown/plain_frontmatter.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "markdown/yaml_reader.h"

namespace tavelo::detail {
namespace {

// Characters YAML lets a block hold as content everywhere: no control character (tab and carriage return
// included), no line break but the line feed (NEL, LS and PS break lines too), no byte-order mark.
bool holds_only_plain_characters(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return false;
            ++pos;
            continue;
        }
        const char32_t c = decode_utf8(text, pos);
        if (c < 0xa0 || c == 0x2028 || c == 0x2029 || c == 0xfeff || c == 0xfffe || c == 0xffff) return false;
    }
    return true;
}

// A scalar that YAML reads as written, its bytes being its text: it starts with no indicator, holds no
// ": " or " #" (a mapping value or a comment would begin there) and does not end in ":".
bool is_safe_plain(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos) return false;
    return text.find(": ") == std::string_view::npos && text.find(" #") == std::string_view::npos;
}

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// libyaml allows a key of up to 1024 characters; far shorter ones are all this reader takes.
constexpr std::size_t longest_key = 128;

bool is_null_text(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string_view trim_spaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One key with its value: a scalar (empty for no value) or, when `is_sequence`, the items.
struct Entry {
    std::string_view key;
    std::string_view scalar;
    bool is_sequence = false;
    std::vector<std::string_view> items;
};

class Reader {
public:
    std::optional<Frontmatter> finish() {
        if (open_ && !take(entry_)) return std::nullopt;
        return std::move(fm_);
    }

    // False when the line is outside this reader's rules.
    bool line(std::string_view line) {
        if (line.empty()) return true;
        if (line.front() == ' ' || line.front() == '-') return item(line);
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos || colon > longest_key) return false;
        const std::string_view key = line.substr(0, colon);
        for (char c : key)
            if (!is_key_char(c)) return false;
        const std::string_view rest = line.substr(colon + 1);
        if (!rest.empty() && rest.front() != ' ') return false;
        if (open_ && !take(entry_)) return false;
        entry_ = Entry{key, trim_spaces(rest), false, std::move(entry_.items)};
        entry_.items.clear();
        open_ = true;
        return entry_.scalar.empty() || is_safe_plain(entry_.scalar);
    }

private:
    // "- item" at the same indentation as the other items of its key, which has no scalar value.
    bool item(std::string_view line) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos || line[indent] != '-') return false;
        if (!open_ || !entry_.scalar.empty()) return false;
        if (entry_.is_sequence ? indent != indent_ : indent > 8) return false;
        const std::string_view rest = line.substr(indent + 1);
        if (rest.empty() || rest.front() != ' ') return false;
        const std::string_view text = trim_spaces(rest);
        if (!is_safe_plain(text)) return false;
        entry_.is_sequence = true;
        indent_ = indent;
        entry_.items.push_back(text);
        return true;
    }

    // The entry as the full reader keeps it in the front matter; false where that reader refuses the
    // block or where the reading is less plain than it looks.
    bool take(const Entry& entry) {
        const auto named = [&](bool& seen, std::optional<std::string>& member) {
            if (seen || entry.is_sequence) return false;
            seen = true;
            if (!is_null_text(entry.scalar)) member = std::string(entry.scalar);
            return true;
        };
        if (entry.key == "title") return named(seen_title_, fm_.title);
        if (entry.key == "created") return named(seen_created_, fm_.created);
        if (entry.key == "updated") return named(seen_updated_, fm_.updated);
        if (entry.key == "tags") {
            if (seen_tags_ || !entry.scalar.empty()) return false;
            seen_tags_ = true;
            fm_.tags.assign(entry.items.begin(), entry.items.end());
            return true;
        }
        if (fm_.extra.contains(std::string(entry.key))) return false;
        if (!entry.is_sequence) {
            fm_.extra[std::string(entry.key)] = yaml::resolve_plain(entry.scalar);
            return true;
        }
        YamlValue::Sequence items;
        items.reserve(entry.items.size());
        for (std::string_view item : entry.items) items.push_back(yaml::resolve_plain(item));
        fm_.extra[std::string(entry.key)] = YamlValue{std::move(items)};
        return true;
    }

    Frontmatter fm_;
    Entry entry_;
    bool open_ = false;  // entry_ holds a key not yet taken
    std::size_t indent_ = 0;
    bool seen_title_ = false, seen_tags_ = false, seen_created_ = false, seen_updated_ = false;
};

}  // namespace

std::optional<Frontmatter> read_plain_frontmatter(std::string_view yaml) {
    if (!is_valid_utf8(yaml) || !holds_only_plain_characters(yaml)) return std::nullopt;
    Reader reader;
    for (std::size_t start = 0; start < yaml.size();) {
        std::size_t end = yaml.find('\n', start);
        if (end == std::string_view::npos) end = yaml.size();
        if (!reader.line(yaml.substr(start, end - start))) return std::nullopt;
        start = end + 1;
    }
    return reader.finish();
}

}  // namespace tavelo::detail
