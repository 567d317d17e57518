#pragma once
// A test on a note's raw text, made before its front matter is read, that tells the notes a query cannot
// select from those it may: a search that finds little reads the YAML of few notes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "search/search.h"

namespace tavelo::detail {

class RawPrefilter {
public:
    explicit RawPrefilter(const SearchQuery& query);

    // False only when no reading of the note's front matter can make the query select it and find every
    // needle in it. `text_lower` is the whole text, front matter included, ASCII-lower-cased.
    bool may_match(const std::filesystem::path& root, const std::string& path, std::string_view text,
                   std::string_view text_lower) const;

private:
    // Where, besides the raw text, a text the query needs may be found.
    enum class Field { any, tags, title };
    struct Needed {
        std::string text;
        Field field = Field::any;
        // It holds White_Space, and its parts between those characters: a scalar folded from several
        // lines joins them with white space, so only such a text can span lines of the raw block.
        bool may_span_lines = false;
        std::vector<std::string> parts;
    };
    static bool found_elsewhere(const Needed& needed, std::string_view name_lower, std::string_view category_lower,
                                bool has_block, bool block_respells, std::string_view text_lower);

    std::vector<Needed> needed_;
    std::vector<std::string> category_filters_;
};

}  // namespace tavelo::detail
