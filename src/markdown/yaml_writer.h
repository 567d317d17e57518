#pragma once
// Our block-style YAML writer. No library emitter writes the form every note file stores (plain only where
// our reader reads the plain form back unchanged, no line wrapping, sequences at their key's indentation),
// so it is written here.

#include <string>
#include <string_view>

#include "markdown/note_text.h"

namespace tavelo::yaml {

// Appends one top-level mapping entry ("key: value" and the lines of a collection value), ending in a line feed.
void write_entry(std::string& out, std::string_view key, const YamlValue& value);

// The shortest text that reads back as the same number, always in float form (1.0, 1e100, 1e-7, .inf, -.inf, .nan).
std::string float_text(double value);

}  // namespace tavelo::yaml
