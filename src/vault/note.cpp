// The two JSON forms of a note's metadata.
#include "vault/note.h"

#include "common/json_write.h"

namespace tavelo {

// Builds the object key by key, so ordered_json keeps path, name, category, title, tags, updated
// in that order; tags is set to an empty array first, so a note without tags writes [] rather than
// null.
nlohmann::ordered_json note_meta_to_json(const NoteMeta& meta) {
    nlohmann::ordered_json j;
    j["path"] = meta.path;
    j["name"] = meta.name;
    j["category"] = meta.category;
    j["title"] = meta.title;
    j["tags"] = nlohmann::ordered_json::array();
    for (const auto& tag : meta.tags) j["tags"].push_back(tag);
    j["updated"] = meta.updated;
    return j;
}

std::string serialize_note_meta(const NoteMeta& meta) { return json_compact(note_meta_to_json(meta)); }

std::string serialize_note_meta_pretty(const NoteMeta& meta) { return json_pretty(note_meta_to_json(meta)); }

}  // namespace tavelo
