#include "search/prefilter.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "markdown/note_text.h"
#include "search/matcher.h"
#include "vault/listing.h"

namespace tavelo::detail {
namespace {

// The pieces of `text` between White_Space characters, empty pieces left out.
std::vector<std::string> parts_between_white_space(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (!is_white_space(decode_utf8(text, pos))) {
            part.append(text.substr(start, pos - start));
        } else if (!part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// Whether a scalar of the block may read as text that its bytes do not hold: an escape of a double-quoted
// scalar ("\u00e9", "\x41", an escaped line break) or the doubled quote of a single-quoted one.
bool may_respell(std::string_view yaml) {
    return yaml.find('\\') != std::string_view::npos || yaml.find("''") != std::string_view::npos;
}

}  // namespace

RawPrefilter::RawPrefilter(const SearchQuery& query) : category_filters_(query.category_filters) {
    const auto need = [&](const std::vector<std::string>& texts, Field field) {
        for (const std::string& text : texts) {
            std::vector<std::string> parts = parts_between_white_space(text);
            const bool spans = parts.size() != 1 || parts.front() != text;
            needed_.push_back({text, field, spans, std::move(parts)});
        }
    };
    need(query.terms, Field::any);
    need(query.phrases, Field::any);
    need(query.tag_filters, Field::tags);
    need(query.title_filters, Field::title);
}

bool RawPrefilter::may_match(const std::filesystem::path& root, const std::string& path,
                             std::string_view text, std::string_view text_lower) const {
    // Title, tags and body are read from the text, so in the usual note whatever they hold the raw text
    // holds too; only when it lacks a needed text do the note's place and the block's YAML need a look.
    const bool all_in_text = std::all_of(needed_.begin(), needed_.end(),
                                         [&](const Needed& needed) { return contains(text_lower, needed.text); });
    if (all_in_text && category_filters_.empty()) return true;

    const NoteMeta place = note_place(root, path);
    const std::string category_lower = ascii_lower(place.category);
    for (const std::string& category : category_filters_)
        if (!contains(category_lower, category)) return false;
    if (all_in_text) return true;

    const std::string name_lower = ascii_lower(place.name);
    const std::optional<std::string_view> yaml = front_matter_yaml(text);
    const bool block_respells = yaml && may_respell(*yaml);
    return std::all_of(needed_.begin(), needed_.end(), [&](const Needed& needed) {
        return contains(text_lower, needed.text) ||
               found_elsewhere(needed, name_lower, category_lower, yaml.has_value(), block_respells, text_lower);
    });
}

bool RawPrefilter::found_elsewhere(const Needed& needed, std::string_view name_lower, std::string_view category_lower,
                                   bool has_block, bool block_respells, std::string_view text_lower) {
    // A title missing from the block is the note's name; the category is its folder.
    if (needed.field != Field::tags && contains(name_lower, needed.text)) return true;
    if (needed.field == Field::any && contains(category_lower, needed.text)) return true;
    if (!has_block) return false;
    if (block_respells) return true;
    // A folded or block scalar joins its lines with white space and leaves out their indentation, so
    // a text that spans lines is in the raw text only piece by piece.
    return needed.may_span_lines && std::all_of(needed.parts.begin(), needed.parts.end(),
                                                [&](const std::string& part) { return contains(text_lower, part); });
}

}  // namespace tavelo::detail
