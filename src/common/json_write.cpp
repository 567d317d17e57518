/*
 * Writes JSON through nlohmann's dump in one of two layouts, leaving non-ASCII UTF-8 as raw bytes,
 * and writes a single string by hand in the same escaping for output assembled without a document.
 */
#include "common/json_write.h"

namespace tavelo {

namespace {

// An indent of -1 makes dump write no line breaks or indentation at all.
constexpr int compact_indent = -1;
constexpr int pretty_indent = 2;

template <class Json>
std::string write(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string json_compact(const nlohmann::json& value) { return write(value, compact_indent); }
std::string json_compact(const nlohmann::ordered_json& value) { return write(value, compact_indent); }
std::string json_pretty(const nlohmann::json& value) { return write(value, pretty_indent); }
std::string json_pretty(const nlohmann::ordered_json& value) { return write(value, pretty_indent); }

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 up other than quote and backslash, every byte of a multibyte character
        // among them, stay in the pending run and are copied later in one append.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

}  // namespace tavelo
