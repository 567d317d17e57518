#pragma once
// The record by which every face shows a note, and the note together with its body.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavelo {

struct NoteMeta {
    std::string path;      // vault-relative, '/' separators, ends in ".md"
    std::string name;      // file name without its last extension
    std::string category;  // folder of `path`, or "Uncategorized" for the vault root
    std::string title;     // front matter title, else `name`
    std::vector<std::string> tags;
    std::string updated;   // front matter `updated`, else file modification date, else ""

    bool operator==(const NoteMeta&) const = default;
};

struct NoteWithBody {
    NoteMeta meta;
    std::string body;  // the text after the front matter block, as parse_note gives it
};

// Both forms hold all six keys in declaration order.
nlohmann::ordered_json note_meta_to_json(const NoteMeta& meta);
std::string serialize_note_meta(const NoteMeta& meta);         // compact
std::string serialize_note_meta_pretty(const NoteMeta& meta);  // two-space indentation

}  // namespace tavelo
