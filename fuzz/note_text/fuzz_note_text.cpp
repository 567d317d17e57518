// parse_note takes any bytes; a block it can read composes into a text that reads back the same, and so does
// any valid UTF-8 text placed in every position a string can take.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "markdown/note_text.h"

namespace {

void check_compose(const tavelo::Frontmatter& fm, const std::string& body) {
    std::string text = tavelo::compose_note(fm, body);
    tavelo::ParsedNote back = tavelo::parse_note(text);
    if (!back.has_frontmatter || back.frontmatter_unreadable || !(back.frontmatter == fm) || back.body != body) {
        std::fprintf(stderr, "round trip differs; composed text:\n%s\n", text.c_str());
        std::abort();
    }
}

void check_round_trip(const tavelo::ParsedNote& note) {
    if (note.has_frontmatter && !note.frontmatter_unreadable) check_compose(note.frontmatter, note.body);
}

void check_any_string(std::string_view bytes) {
    using tavelo::YamlValue;
    if (!tavelo::is_valid_utf8(bytes)) return;
    std::string s(bytes);
    tavelo::Frontmatter fm;
    fm.title = s;
    fm.tags = {s, "x"};
    fm.updated = s + "\n";
    if (s != "title" && s != "tags" && s != "created" && s != "updated") fm.extra[s] = YamlValue{s};
    fm.extra["nested"] = YamlValue{YamlValue::Sequence{
        YamlValue{YamlValue::Mapping{{YamlValue{s}, YamlValue{YamlValue::Sequence{YamlValue{s}}}}}},
        YamlValue{YamlValue::Sequence{YamlValue{s}}}}};
    check_compose(fm, "body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_round_trip(tavelo::parse_note(bytes));
    check_any_string(bytes);
    // Most inputs have no fences of their own; reading them as a block reaches the YAML reader.
    std::string wrapped = "---\n";
    wrapped.append(bytes);
    wrapped += "\n---\nbody";
    check_round_trip(tavelo::parse_note(wrapped));
    return 0;
}
