// The two JSON forms of a note's metadata.
#include "vault/note.h"

namespace tavelo {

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

// The texts are valid UTF-8 by construction; "replace" only guarantees that writing can never throw.
std::string serialize_note_meta(const NoteMeta& meta) {
    return note_meta_to_json(meta).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_note_meta_pretty(const NoteMeta& meta) {
    return note_meta_to_json(meta).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tavelo
