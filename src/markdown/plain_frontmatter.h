#pragma once
// The two readers of a front matter block. Most blocks are a few `key: value` lines and a list of tags, all
// plain scalars: those are read by a line reader that allocates only what it returns, and everything else by
// libyaml. The line reader gives either exactly what libyaml's reading gives or nothing. It exists for speed:
// libyaml's parser, set up anew for each note, was a quarter of a whole-vault search's time.

#include <optional>
#include <string_view>

#include "common/result.h"
#include "markdown/note_text.h"

namespace tavelo::detail {

// The front matter of a block made only of `key: value` lines at the left margin (keys of letters, digits,
// "_" and "-"; values plain scalars on one line, or empty) and "- item" lines under a key without a value;
// nullopt for any other block, even a valid one, and for a block the full reader would refuse.
std::optional<Frontmatter> read_plain_frontmatter(std::string_view yaml);

// The front matter of any block, read through libyaml: what a note's reading falls back to.
Result<Frontmatter> read_frontmatter_with_libyaml(std::string_view yaml);

}  // namespace tavelo::detail
