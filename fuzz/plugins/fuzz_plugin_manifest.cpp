// Feeds arbitrary bytes to the manifest reader. Besides not crashing, an accepted manifest must read
// back unchanged from the JSON the program writes for it, and a rejected one must say why.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plugins/plugins.h"

using namespace tavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Result<PluginMeta> read = parse_plugin_manifest(text);
    if (!read) {
        if (read.error().empty()) std::abort();
        return 0;
    }
    // `dir` is written but never read back; the writer rejects text that is not UTF-8, which an
    // accepted manifest cannot hold.
    std::string written = plugin_meta_to_json(*read).dump();
    Result<PluginMeta> again = parse_plugin_manifest(written);
    if (!again || !(*again == *read)) {
        std::fprintf(stderr, "round trip failed: %s\n", written.c_str());
        std::abort();
    }
    return 0;
}
