#pragma once
// A note's text: the optional YAML front matter block and the body after it. Everything here works on
// texts in memory; nothing reads or writes a file or logs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tavelo {

// The generic YAML value: null, bool, signed or unsigned 64-bit integer, double, string, sequence, or a
// mapping that keeps its entries in written order.
struct YamlValue {
    using Sequence = std::vector<YamlValue>;
    using Mapping = std::vector<std::pair<YamlValue, YamlValue>>;
    using Variant = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Sequence, Mapping>;
    Variant value;

    // The special members are defined out of line: inline, clang instantiates the variant's destructor
    // while YamlValue is still incomplete (it holds itself through Sequence and Mapping).
    YamlValue();
    ~YamlValue();
    YamlValue(const YamlValue&);
    YamlValue(YamlValue&&) noexcept;
    YamlValue& operator=(const YamlValue&);
    YamlValue& operator=(YamlValue&&) noexcept;
    template <class T, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<T>, YamlValue> &&
                                                std::is_constructible_v<Variant, T&&>>>
    YamlValue(T&& v) : value(std::forward<T>(v)) {}

    // Value equality: integers by value whatever their signedness, NaN equal to NaN.
    bool operator==(const YamlValue&) const;
};

struct Frontmatter {
    std::optional<std::string> title;
    std::vector<std::string> tags;
    std::optional<std::string> created;
    std::optional<std::string> updated;
    std::map<std::string, YamlValue> extra;  // byte-wise key order

    bool operator==(const Frontmatter&) const = default;
};

struct ParsedNote {
    Frontmatter frontmatter;     // empty when there is no block or it cannot be read
    std::string body;            // the whole text when there is no block
    bool has_frontmatter = false;        // both fences were found
    bool frontmatter_unreadable = false;  // both fences found, YAML between them unreadable
};

// A note's front matter and where its body begins, for readers that need no copy of the body.
struct NoteFront {
    Frontmatter frontmatter;
    std::size_t body_start = 0;  // byte offset of ParsedNote::body in the text
    bool has_frontmatter = false;
    bool frontmatter_unreadable = false;
};

// Never fails: an unreadable block shows only in `frontmatter_unreadable`.
ParsedNote parse_note(std::string_view text);
NoteFront parse_note_front(std::string_view text);
// The YAML text between the fences, found as parse_note finds it but not read; nullopt for a text
// without a block. For readers that can tell from the raw text alone whether the block matters.
std::optional<std::string_view> front_matter_yaml(std::string_view text);
// "---\n{yaml}---\n\n{body}"; never fails. `line_end` ends the block's lines: a note written with CRLF keeps
// them when its block is written anew.
std::string compose_note(const Frontmatter& frontmatter, std::string_view body, std::string_view line_end = "\n");
// The line end of a text's opening fence: "\r\n" when it is "---\r\n", else "\n".
std::string_view front_matter_line_end(std::string_view text);
// Local date as "%Y-%m-%d".
std::string today();
// Adds the member "frontmatter" to a JSON object being written; fails only for an `extra` mapping key
// that JSON cannot name.
Result<void> serialize_frontmatter_entry(nlohmann::ordered_json& object, const Frontmatter& frontmatter);

}  // namespace tavelo
