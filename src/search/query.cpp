// The query language: plain terms, quoted phrases, "-" exclusions and tag:/category:/title: filters.

#include <string>
#include <string_view>

#include "common/text.h"
#include "search/search.h"

namespace tavelo {
namespace {

constexpr std::string_view tag_prefix = "tag:";
constexpr std::string_view category_prefix = "category:";
constexpr std::string_view title_prefix = "title:";

// Adds the rest of `token` after `prefix` to `list` when there is a rest.
void add_filter(std::vector<std::string>& list, const std::string& token, std::string_view prefix) {
    if (token.size() > prefix.size()) list.push_back(token.substr(prefix.size()));
}

void classify_word(SearchQuery& query, std::string token) {
    // The "-" test comes first: "-tag:x" excludes the word "tag:x" rather than negating a filter.
    if (token.front() == '-') {
        if (token.size() > 1) query.excluded.push_back(token.substr(1));
    } else if (token.starts_with(tag_prefix)) {
        add_filter(query.tag_filters, token, tag_prefix);
    } else if (token.starts_with(category_prefix)) {
        add_filter(query.category_filters, token, category_prefix);
    } else if (token.starts_with(title_prefix)) {
        add_filter(query.title_filters, token, title_prefix);
    } else {
        query.terms.push_back(std::move(token));
    }
}

// Length in bytes of the White_Space character at `pos`, or 0 when another character stands there.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    std::size_t next = pos;
    return is_white_space(decode_utf8(text, next)) ? next - pos : 0;
}

}  // namespace

SearchQuery parse_query(std::string_view query_text) {
    // Needles must be whole characters so that a match can never start or end inside one of the body's
    // characters; a query that is not valid UTF-8 is read the way a lossy decoder would read it.
    const std::string valid = is_valid_utf8(query_text) ? std::string(query_text) : to_valid_utf8(query_text);
    const std::string_view text = trim_white_space(valid);

    SearchQuery query;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (std::size_t blank = white_space_at(text, pos)) {
            pos += blank;
            continue;
        }
        if (text[pos] == '"') {
            const std::size_t close = text.find('"', pos + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            if (end > pos + 1) query.phrases.push_back(ascii_lower(text.substr(pos + 1, end - pos - 1)));
            pos = close == std::string_view::npos ? text.size() : close + 1;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && white_space_at(text, end) == 0) {
            std::size_t next = end;
            decode_utf8(text, next);
            end = next;
        }
        classify_word(query, ascii_lower(text.substr(pos, end - pos)));
        pos = end;
    }
    return query;
}

}  // namespace tavelo
