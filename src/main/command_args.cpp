// The shell hands every argument to its own typed reader and wraps that reader's message in its own; the
// typed reading here is the strict JSON reader's, on the parsed value (so its messages carry no position).

#include "main/command_args.h"

#include "common/text.h"

namespace tavelo {

namespace {

constexpr std::string_view kBytesKey = "bytes";

bool is_byte(const nlohmann::json& value) {
    return (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xff) ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xff);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The page writes every string that is not valid Unicode with a lone surrogate escape ("\ud800"), and
// nlohmann refuses such a text as a whole, which would blame whichever key the command reads first. The
// escapes are found here and charged to the top-level member that holds them; the text is then parsed
// with U+FFFD in their place, which no command gets to see.
std::string repair_lone_surrogates(std::string_view text, std::set<std::string, std::less<>>& members) {
    std::string repaired;
    repaired.reserve(text.size());
    int depth = 0;
    bool top_is_object = false, in_string = false, expecting_key = false, in_key = false;
    std::string key, member;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            repaired += c;
            if (c == '{' || c == '[') {
                if (++depth == 1) top_is_object = c == '{', expecting_key = top_is_object;
            } else if (c == '}' || c == ']') {
                --depth;
            } else if (c == ',' && depth == 1) {
                expecting_key = top_is_object;
            } else if (c == '"') {
                in_string = true;
                in_key = depth == 1 && expecting_key;
                expecting_key = false;
                if (in_key) key.clear();
            }
            continue;
        }
        if (c == '"') {
            in_string = false;
            if (in_key) {
                // A key written with escapes is looked up by its decoded text.
                const nlohmann::json decoded = nlohmann::json::parse("\"" + key + "\"", nullptr, false);
                member = decoded.is_string() ? decoded.get<std::string>() : key;
            }
            repaired += c;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            repaired += c;
            if (in_key) key += c;
            continue;
        }
        const int unit = escaped_unit(text, i);
        const bool leading = unit >= 0xD800 && unit <= 0xDBFF;
        const int next = leading ? escaped_unit(text, i + 6) : -1;
        const std::size_t length = unit < 0 ? 2 : leading && next >= 0xDC00 && next <= 0xDFFF ? 12 : 6;
        if (unit >= 0xD800 && unit <= 0xDFFF && length == 6) {
            repaired += "\\ufffd";
            if (in_key) key += "\\ufffd";
            else if (depth >= 1 && top_is_object) members.insert(member);
        } else {
            repaired.append(text.substr(i, length));
            if (in_key) key.append(text.substr(i, length));
        }
        i += length - 1;
    }
    return repaired;
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, std::string_view args_json) : command_(command) {
    // A pasted image arrives as one JSON number per byte: tens of millions of elements. Those that are
    // bytes go straight into `bytes_` and are dropped from the tree, so the tree holds only what is wrong
    // (the first of it gives the message) and the cost stays linear without a value per byte.
    std::string key;
    bool in_bytes = false;
    auto gather = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::key:
                if (depth == 1) key = parsed.get<std::string>();
                break;
            case Event::array_start:
                if (depth == 1 && key == kBytesKey) {
                    in_bytes = true;
                    bytes_.clear();
                }
                break;
            case Event::array_end:
                if (depth == 1) in_bytes = false;
                break;
            case Event::value:
                if (in_bytes && depth == 2 && is_byte(parsed)) {
                    bytes_.push_back(static_cast<char>(parsed.get<std::uint64_t>()));
                    return false;
                }
                break;
            default:
                break;
        }
        return true;
    };
    std::string repaired;
    if (args_json.find("\\ud") != std::string_view::npos || args_json.find("\\uD") != std::string_view::npos) {
        repaired = repair_lone_surrogates(args_json, not_text_);
        if (!not_text_.empty()) args_json = repaired;
    }
    object_ = nlohmann::json::parse(args_json.begin(), args_json.end(), gather, false);
    if (!object_.is_object()) object_ = nlohmann::json::object();
}

Error CommandArgs::invalid(std::string_view key, std::string_view reason) const {
    return fail(msg("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

Result<const nlohmann::json*> CommandArgs::member(std::string_view key) const {
    if (not_text_.contains(key)) return invalid(key, "lone leading surrogate in hex escape");
    auto found = object_.find(key);
    if (found == object_.end()) return invalid(key, msg("command {} missing required key {}", command_, key));
    return &*found;
}

Result<json::Value> CommandArgs::typed(std::string_view key, const json::Kind& kind) const {
    Result<const nlohmann::json*> value = member(key);
    if (!value) return value.take_error();
    Result<json::Value> read = json::read_value(**value, kind);
    if (!read) return invalid(key, read.error());
    return read;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
    static const json::Kind kind = json::Kind::string();
    Result<json::Value> read = typed(key, kind);
    if (!read) return read.take_error();
    return read->text();
}

Result<std::vector<std::string>> CommandArgs::strings(std::initializer_list<std::string_view> keys) const {
    std::vector<std::string> values;
    for (std::string_view key : keys) {
        Result<std::string> value = string(key);
        if (!value) return value.take_error();
        values.push_back(std::move(value).value());
    }
    return values;
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
    static const json::Kind kind = json::Kind::boolean();
    Result<json::Value> read = typed(key, kind);
    if (!read) return read.take_error();
    return read->flag();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) return std::optional<std::string>();
    Result<std::string> text = string(key);
    if (!text) return text.take_error();
    return std::optional<std::string>(std::move(text).value());
}

Result<Profile> CommandArgs::profile(std::string_view key) const {
    Result<const nlohmann::json*> value = member(key);
    if (!value) return value.take_error();
    Result<Profile> read = profile_from_value(**value);
    if (!read) return invalid(key, read.error());
    return read;
}

Result<std::string> CommandArgs::bytes() const {
    static const json::Kind kind = json::Kind::sequence(json::Kind::u8());
    // What is left of the array is what the gathering refused; read it to get the reader's message.
    Result<json::Value> rest = typed(kBytesKey, kind);
    if (!rest) return rest.take_error();
    if (!rest->items.empty()) return invalid(kBytesKey, "unexpected byte array contents");
    return bytes_;
}

}  // namespace tavelo
