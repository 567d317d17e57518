// Reading `plugin.json`: an object by key, or an array by position, through the strict JSON reader.

#include "common/strict_json.h"
#include "plugins/plugins.h"

namespace tavelo {

namespace {

// The record's fields in declaration order: the order of the array form and of "missing field" checks.
const json::Kind& manifest_kind() {
    using json::Kind;
    using json::Presence;
    static const Kind kind = Kind::structure({"PluginMeta",
                                              {
                                                  {"name", Kind::string()},
                                                  {"description", Kind::string(), Presence::defaulted},
                                                  {"version", Kind::string(), Presence::defaulted},
                                                  {"entrypoint", Kind::string()},
                                                  {"args", Kind::sequence(Kind::string()), Presence::defaulted},
                                              }});
    return kind;
}

}  // namespace

nlohmann::ordered_json plugin_meta_to_json(const PluginMeta& plugin) {
    nlohmann::ordered_json j;
    j["name"] = plugin.name;
    j["description"] = plugin.description;
    j["version"] = plugin.version;
    j["entrypoint"] = plugin.entrypoint;
    j["args"] = plugin.args;
    j["dir"] = plugin.dir;
    return j;
}

Result<PluginMeta> parse_plugin_manifest(std::string_view text) {
    Result<json::Value> read = json::read(text, manifest_kind());
    if (!read) return read.take_error();
    PluginMeta meta;
    meta.name = read->field("name").text();
    meta.description = read->field("description").text();
    meta.version = read->field("version").text();
    meta.entrypoint = read->field("entrypoint").text();
    meta.args = read->field("args").texts();
    return meta;
}

}  // namespace tavelo
