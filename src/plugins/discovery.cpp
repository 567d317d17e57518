// Discovery: every sub-folder of `_plugins` with a readable manifest and an existing entry point.

#include <algorithm>

#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "plugins/plugins.h"

namespace fs = std::filesystem;

namespace tavelo {

namespace {

void warn_invalid(const fs::path& folder, std::string_view reason) {
    log_message("warn", "plugins", msg("invalid plugin.json in {}: {}", platform::path_to_text(folder), reason));
}

}  // namespace

std::vector<PluginMeta> discover_plugins(const fs::path& vault_root) {
    const fs::path plugins_dir = vault_root / "_plugins";
    std::vector<PluginMeta> found;

    std::error_code ec;
    fs::directory_iterator it(plugins_dir, ec);
    if (ec) return found;  // no plugin folder: nothing to say, not even the count
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path folder = plugins_dir / it->path().filename();
        std::error_code probe;
        if (!fs::is_directory(folder, probe)) continue;
        const fs::path manifest = folder / "plugin.json";
        if (!fs::exists(manifest, probe)) continue;

        // The platform's read never waits, so a FIFO standing where the manifest belongs cannot hang discovery.
        Result<std::string> text = platform::read_text_file(manifest);
        if (!text) {
            warn_invalid(folder, text.error());
            continue;
        }
        Result<PluginMeta> meta = parse_plugin_manifest(*text);
        if (!meta) {
            warn_invalid(folder, meta.error());
            continue;
        }
        // A zero byte would cut the path short and find some other file; no such path can exist.
        bool zero = meta->entrypoint.find('\0') != std::string::npos;
        if (zero || !fs::exists(folder / fs::path(meta->entrypoint), probe)) {
            log_message("warn", "plugins",
                        msg("{}: entrypoint '{}' not found, skipped", meta->name, meta->entrypoint));
            continue;
        }
        meta->dir = platform::path_to_text(folder);
        found.push_back(std::move(*meta));
    }

    std::stable_sort(found.begin(), found.end(),
                     [](const PluginMeta& a, const PluginMeta& b) { return byte_less(a.name, b.name); });
    log_message("info", "plugins", msg("discovered {} plugin(s)", found.size()));
    return found;
}

}  // namespace tavelo
