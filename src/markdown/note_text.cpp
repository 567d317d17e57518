// Splitting a note into front matter and body, and composing it again.
#include "markdown/note_text.h"

#include <charconv>
#include <cmath>
#include <exception>

#include "common/text.h"
#include "markdown/plain_frontmatter.h"
#include "markdown/yaml_reader.h"
#include "markdown/yaml_writer.h"
#include "platform/platform.h"

namespace tavelo {

YamlValue::YamlValue() = default;
YamlValue::~YamlValue() = default;
YamlValue::YamlValue(const YamlValue&) = default;
YamlValue::YamlValue(YamlValue&&) noexcept = default;
YamlValue& YamlValue::operator=(const YamlValue&) = default;
YamlValue& YamlValue::operator=(YamlValue&&) noexcept = default;

// Equality is whatever yaml::compare ranks as equal; its zero result means neither value orders
// before the other.
bool YamlValue::operator==(const YamlValue& other) const { return yaml::compare(*this, other) == 0; }

namespace {

// Both views point into the note's text: `yaml` runs from after the opening fence's line up to the
// closing fence's line, and `body` starts after it.
struct Split {
    std::string_view yaml;
    std::string_view body;
};

std::optional<Split> split_fences(std::string_view text) {
    // Only a first line that is exactly "---" opens a block; "--- " or "----" at the start means
    // the note has none.
    if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return std::nullopt;
    // The opening fence's line ends at its first line feed, which the check above guarantees is
    // there.
    std::string_view rest = text.substr(text.find('\n') + 1);
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t feed = rest.find('\n', start);
        // `end` is one past the line feed, or the end of the text for a last line without one, so
        // a closing fence may end the note.
        std::size_t end = feed == std::string_view::npos ? rest.size() : feed + 1;
        // Only a line that starts with the fence can be one once its end is trimmed; the others are
        // passed over without decoding their characters.
        std::string_view line = rest.substr(start, end - start);
        // A fence with trailing white space, such as "---  \r\n", still closes the block, while
        // "----" does not, since trimming leaves it as it is.
        if (line.starts_with("---") && trim_white_space_end(line) == "---") {
            std::string_view body = rest.substr(end);
            // Every line feed and carriage return after the closing fence is dropped, so blank
            // lines between block and body are not part of the body; when nothing else follows,
            // npos is clamped and the body is empty.
            body.remove_prefix(std::min(body.find_first_not_of("\r\n"), body.size()));
            // The YAML text keeps its last line's line feed and excludes the closing fence.
            return Split{rest.substr(0, start), body};
        }
        start = end;
    }
    // Without a closing fence there is no block at all, and the whole text stays body.
    return std::nullopt;
}

// True for a scalar with no text that resolved to null, as the value of a key written with nothing
// after its colon.
bool is_empty_value(const yaml::Node& node) {
    return node.kind == yaml::Node::Kind::scalar && node.text.empty() &&
           std::holds_alternative<std::monostate>(node.value.value);
}

// The text of "title", "created" or "updated": absent for null, refused for a collection. A locally
// tagged scalar is text whatever it reads like: the tag says it is no null of the core schema.
Result<std::optional<std::string>> text_member(const yaml::Node& node) {
    // Checked before the null test, so a mapping or sequence under title fails instead of reading
    // as absent.
    if (node.kind != yaml::Node::Kind::scalar) return fail("a collection where text belongs");
    if (!node.local_tag && std::holds_alternative<std::monostate>(node.value.value))
        return std::optional<std::string>{};
    return std::optional<std::string>{node.text};
}

Result<std::vector<std::string>> tags_member(const yaml::Document& doc, const yaml::Node& node) {
    std::vector<std::string> tags;
    // "tags:" with nothing after it gives no tags rather than failing.
    if (is_empty_value(node)) return tags;
    if (node.kind != yaml::Node::Kind::sequence) return fail("tags is not a sequence");
    for (std::uint32_t child : node.children) {
        const yaml::Node& item = doc.nodes[child];
        if (item.kind != yaml::Node::Kind::scalar) return fail("a tag that is a collection");
        // The scalar's text is kept as written, whatever type it would resolve to, so every tag is
        // text.
        tags.push_back(item.text);
    }
    return tags;
}

}  // namespace

// Only the first document of the block is read; any later ones are ignored.
Result<Frontmatter> detail::read_frontmatter_with_libyaml(std::string_view yaml_text) {
    // Local tags are let through so that the four named keys can take such a value as its text; a key or
    // any other key's value that bears one is refused below.
    auto documents = yaml::read_documents(yaml_text, {.local_tags = true});
    if (!documents) return documents.take_error();
    Frontmatter fm;
    // An empty block yields no document and an empty front matter.
    if (documents->empty()) return fm;
    const yaml::Document& doc = documents->front();
    const yaml::Node& root = doc.nodes[doc.root];
    if (is_empty_value(root)) return fm;
    if (root.kind != yaml::Node::Kind::mapping) return fail("the root is not a mapping");
    bool seen_title = false, seen_tags = false, seen_created = false, seen_updated = false;
    // A mapping's children alternate key and value; the bound stops before a key that would have
    // no value.
    for (std::size_t i = 0; i + 1 < root.children.size(); i += 2) {
        const yaml::Node& key = doc.nodes[root.children[i]];
        const yaml::Node& value = doc.nodes[root.children[i + 1]];
        if (key.kind != yaml::Node::Kind::scalar) return fail("a key that is a collection");
        if (key.local_tag) return fail("a key with a local tag");
        const std::string& name = key.text;
        // Shared by the three text keys: a second occurrence fails, and the value is read by
        // text_member, which leaves the member unset for a null.
        auto named = [&](bool& seen, std::optional<std::string>& member) -> Result<void> {
            if (seen) return fail(msg("repeated key {}", name));
            seen = true;
            auto text = text_member(value);
            if (!text) return text.take_error();
            member = std::move(*text);
            return {};
        };
        // Stays a success on the tags and other-key branches, which return their failures at once;
        // only `named` reports through it.
        Result<void> step;
        if (name == "title") {
            step = named(seen_title, fm.title);
        } else if (name == "created") {
            step = named(seen_created, fm.created);
        } else if (name == "updated") {
            step = named(seen_updated, fm.updated);
        } else if (name == "tags") {
            if (seen_tags) return fail("repeated key tags");
            seen_tags = true;
            auto tags = tags_member(doc, value);
            if (!tags) return tags.take_error();
            fm.tags = std::move(*tags);
        } else {
            if (value.local_tag) return fail("a value with a local tag");
            auto v = yaml::to_value(doc, root.children[i + 1]);
            if (!v) return v.take_error();
            fm.extra[name] = std::move(*v);  // a repeated other key: the last value wins
        }
        if (!step) return step.take_error();
    }
    return fm;
}

namespace {

// A scan reads the block of every note it lists; most blocks are plain lines that need no YAML parser.
Result<Frontmatter> read_frontmatter(std::string_view yaml_text) {
    // The plain reader gives nullopt for any block it cannot read exactly as libyaml would, so the
    // fallback sees every block it passes over.
    if (auto plain = detail::read_plain_frontmatter(yaml_text)) return std::move(*plain);
    return detail::read_frontmatter_with_libyaml(yaml_text);
}

// Entries are written in a fixed order: title, tags, created, updated, then the other keys in the
// map's byte-wise order.
std::string compose_yaml(const Frontmatter& fm) {
    std::string out;
    if (fm.title) yaml::write_entry(out, "title", YamlValue{*fm.title});
    // An empty tag list writes no key, so a block holding "tags: []" loses that key when written
    // anew.
    if (!fm.tags.empty()) {
        YamlValue::Sequence tags;
        tags.reserve(fm.tags.size());
        for (const auto& tag : fm.tags) tags.push_back(YamlValue{tag});
        yaml::write_entry(out, "tags", YamlValue{std::move(tags)});
    }
    if (fm.created) yaml::write_entry(out, "created", YamlValue{*fm.created});
    if (fm.updated) yaml::write_entry(out, "updated", YamlValue{*fm.updated});
    for (const auto& [key, value] : fm.extra) yaml::write_entry(out, key, value);
    // With nothing set, the block holds an empty flow mapping instead of no lines.
    if (out.empty()) out = "{}\n";
    return out;
}

// A YAML key may be any value but a JSON member name is text: scalars are written as text, while
// null, non-finite numbers and collections are refused.
Result<std::string> json_name(const YamlValue& key) {
    struct Visitor {
        Result<std::string> operator()(std::monostate) const { return fail("a null key cannot name a JSON member"); }
        Result<std::string> operator()(bool b) const { return std::string(b ? "true" : "false"); }
        Result<std::string> operator()(std::int64_t i) const { return std::to_string(i); }
        Result<std::string> operator()(std::uint64_t u) const { return std::to_string(u); }
        Result<std::string> operator()(double d) const {
            if (!std::isfinite(d)) return fail("a non-finite number key cannot name a JSON member");
            // Fixed notation: 1e10 names the member "10000000000", as the integer key of that value would.
            char buffer[400];  // the longest finite double written in full, sign and point included, fits
            auto written = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
            return std::string(buffer, written.ptr);
        }
        Result<std::string> operator()(const std::string& s) const { return s; }
        Result<std::string> operator()(const YamlValue::Sequence&) const {
            return fail("a sequence key cannot name a JSON member");
        }
        Result<std::string> operator()(const YamlValue::Mapping&) const {
            return fail("a mapping key cannot name a JSON member");
        }
    };
    return std::visit(Visitor{}, key.value);
}

// Nulls, booleans, integers, strings and collections map to their JSON kinds; a non-finite double
// becomes null, as JSON has no form for it.
Result<nlohmann::ordered_json> to_json(const YamlValue& v) {
    struct Visitor {
        Result<nlohmann::ordered_json> operator()(std::monostate) const { return nlohmann::ordered_json(nullptr); }
        Result<nlohmann::ordered_json> operator()(bool b) const { return nlohmann::ordered_json(b); }
        Result<nlohmann::ordered_json> operator()(std::int64_t i) const { return nlohmann::ordered_json(i); }
        Result<nlohmann::ordered_json> operator()(std::uint64_t u) const { return nlohmann::ordered_json(u); }
        Result<nlohmann::ordered_json> operator()(double d) const {
            if (!std::isfinite(d)) return nlohmann::ordered_json(nullptr);
            return nlohmann::ordered_json(d);
        }
        Result<nlohmann::ordered_json> operator()(const std::string& s) const { return nlohmann::ordered_json(s); }
        Result<nlohmann::ordered_json> operator()(const YamlValue::Sequence& items) const {
            auto out = nlohmann::ordered_json::array();
            for (const auto& item : items) {
                auto j = to_json(item);
                if (!j) return j.take_error();
                out.push_back(std::move(*j));
            }
            return out;
        }
        Result<nlohmann::ordered_json> operator()(const YamlValue::Mapping& entries) const {
            auto out = nlohmann::ordered_json::object();
            for (const auto& [key, value] : entries) {
                auto name = json_name(key);
                if (!name) return name.take_error();
                auto j = to_json(value);
                if (!j) return j.take_error();
                // Keys such as 1 and "1" give the same name: ordered_json keeps the first one's
                // place and the later value.
                out[*name] = std::move(*j);
            }
            return out;
        }
    };
    return std::visit(Visitor{}, v.value);
}

}  // namespace

// The body is copied from body_start, which is zero when there is no block, so it is then the
// whole text.
ParsedNote parse_note(std::string_view text) {
    NoteFront front = parse_note_front(text);
    return ParsedNote{std::move(front.frontmatter), std::string(text.substr(front.body_start)),
                      front.has_frontmatter, front.frontmatter_unreadable};
}

NoteFront parse_note_front(std::string_view text) {
    NoteFront note;
    auto split = split_fences(text);
    if (!split) return note;
    // `body` views `text`, so the pointer difference is its byte offset.
    note.body_start = static_cast<std::size_t>(split->body.data() - text.data());
    note.has_frontmatter = true;
    try {
        // A reader failure leaves the front matter empty and has_frontmatter true, telling the
        // caller fences were found but not their content.
        auto fm = read_frontmatter(split->yaml);
        if (fm) note.frontmatter = std::move(*fm);
        else note.frontmatter_unreadable = true;
    } catch (const std::exception&) {
        // Out of memory on a huge block: unreadable like any other block we cannot take in.
        note.frontmatter = Frontmatter{};
        note.frontmatter_unreadable = true;
    }
    return note;
}

// Fences are found by the same split as parse_note_front, so both agree on whether a note has a
// block.
std::optional<std::string_view> front_matter_yaml(std::string_view text) {
    auto split = split_fences(text);
    if (!split) return std::nullopt;
    return split->yaml;
}

std::string compose_note(const Frontmatter& frontmatter, std::string_view body, std::string_view line_end) {
    std::string yaml_text;
    try {
        yaml_text = compose_yaml(frontmatter);
    } catch (const std::exception&) {
        // When composing throws, the block is written with no lines: "---", then the closing
        // fence.
        yaml_text.clear();
    }
    std::string out = "---";
    out += line_end;
    // A line break inside a block scalar reads back as a line feed whichever end it is written with.
    for (std::size_t from = 0; from < yaml_text.size();) {
        std::size_t feed = yaml_text.find('\n', from);
        // A tail without a line feed is copied as it is, and the closing fence is appended right
        // after it.
        if (feed == std::string::npos) {
            out.append(yaml_text, from);
            break;
        }
        out.append(yaml_text, from, feed - from);
        out += line_end;
        from = feed + 1;
    }
    // The blank line after the closing fence is dropped again by split_fences on reading, so a
    // composed note reads back with the same body.
    out += "---";
    out += line_end;
    out += line_end;
    out.append(body);
    return out;
}

// Only the opening fence is checked; a note whose other lines end differently still gets this one
// end.
std::string_view front_matter_line_end(std::string_view text) {
    return text.starts_with("---\r\n") ? "\r\n" : "\n";
}

std::string today() { return platform::format_local_time("%Y-%m-%d"); }

// Members are written as compose_yaml orders them; an `extra` key equal to a named one replaces
// that member's value.
Result<void> serialize_frontmatter_entry(nlohmann::ordered_json& object, const Frontmatter& frontmatter) {
    auto entry = nlohmann::ordered_json::object();
    if (frontmatter.title) entry["title"] = *frontmatter.title;
    if (!frontmatter.tags.empty()) entry["tags"] = frontmatter.tags;
    if (frontmatter.created) entry["created"] = *frontmatter.created;
    if (frontmatter.updated) entry["updated"] = *frontmatter.updated;
    for (const auto& [key, value] : frontmatter.extra) {
        auto j = to_json(value);
        if (!j) return j.take_error();
        entry[key] = std::move(*j);
    }
    // operator[] throws when `object` is neither an object nor null, and that throw is turned into
    // a failure.
    try {
        object["frontmatter"] = std::move(entry);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace tavelo
