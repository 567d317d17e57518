#pragma once
// Reading YAML text into nodes and values through libyaml's event API. libyaml resolves nothing and knows
// no limits, so the YAML 1.2 core schema, anchors, tag checks and the depth and size caps live here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "markdown/note_text.h"

namespace tavelo::yaml {

// Deeper nesting (the root collection is level 1) and larger alias expansion make a text unreadable.
inline constexpr std::uint32_t max_depth = 128;
inline constexpr std::uint64_t max_nodes = 1'000'000;
// Scalar text after alias expansion may exceed the input's own size only up to this; without aliases it never
// exceeds the input, so only an expansion is ever refused.
inline constexpr std::uint64_t max_expanded_text = 64u << 20;

// One node of a document. An alias is the index of the node it names, so shared nodes are stored once.
struct Node {
    enum class Kind : std::uint8_t { scalar, sequence, mapping };
    Kind kind = Kind::scalar;
    std::string text;                     // scalar: its text as read (escapes and folding applied)
    YamlValue value;                      // scalar: its resolved value
    std::vector<std::uint32_t> children;  // sequence: items; mapping: key, value, key, value, ...
    std::uint64_t size = 1;               // nodes once every alias below is expanded
    std::uint64_t text_bytes = 0;         // scalar text once every alias below is expanded
    std::uint32_t height = 0;             // collection levels at and below this node
    bool local_tag = false;               // this node or one below bears a local tag (only when they are allowed)
};

struct Document {
    std::vector<Node> nodes;
    std::uint32_t root = 0;
};

struct ReadOptions {
    bool many_documents = false;  // otherwise a second document is an error
    bool local_tags = false;      // otherwise a tag starting with "!" is an error; when allowed it is ignored
                                  // and marked in `Node::local_tag` for the caller to judge
};

// Every document of the stream (none for an empty text or only comments). Fails for a syntax error, NUL
// bytes or invalid UTF-8, an unknown alias, a refused tag, nesting deeper than `max_depth` or an expansion
// beyond `max_nodes` or beyond `max_expanded_text` (or the text's own size when larger).
Result<std::vector<Document>> read_documents(std::string_view text, const ReadOptions& options = {});

// The value of a node with its aliases expanded; fails for a mapping that repeats a key.
Result<YamlValue> to_value(const Document& document, std::uint32_t node);

// Core-schema resolution of an untagged plain scalar: null, bool, integer, float, else string.
YamlValue resolve_plain(std::string_view text);

// A total order on values (integers by value whatever their signedness, NaN equal to NaN), the one that
// YamlValue's == and repeated-key detection agree on.
int compare(const YamlValue& a, const YamlValue& b);

}  // namespace tavelo::yaml
