// parse_note takes any bytes; a block it can read composes into a text that reads back the same.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "markdown/note_text.h"

namespace {

void check_round_trip(const tavelo::ParsedNote& note) {
    if (!note.has_frontmatter || note.frontmatter_unreadable) return;
    std::string text = tavelo::compose_note(note.frontmatter, note.body);
    tavelo::ParsedNote back = tavelo::parse_note(text);
    if (!back.has_frontmatter || back.frontmatter_unreadable || !(back.frontmatter == note.frontmatter) ||
        back.body != note.body) {
        std::fprintf(stderr, "round trip differs; composed text:\n%s\n", text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_round_trip(tavelo::parse_note(bytes));
    // Most inputs have no fences of their own; reading them as a block reaches the YAML reader.
    std::string wrapped = "---\n";
    wrapped.append(bytes);
    wrapped += "\n---\nbody";
    check_round_trip(tavelo::parse_note(wrapped));
    return 0;
}
