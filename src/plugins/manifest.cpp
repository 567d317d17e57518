// Reading `plugin.json`: an object by key, or an array by position, through the strict JSON reader.

#include "plugins/plugins.h"

namespace tavelo {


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

Result<PluginMeta> parse_plugin_manifest(std::string_view) { return fail("manifest reader not built yet"); }

}  // namespace tavelo
