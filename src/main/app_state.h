#pragma once
// The windowed application's one shared state. Lock rule: `vault` before `index`, `index` released first;
// `plugins` never held with another member; never wait for the main thread or the user while holding one.

#include <filesystem>
#include <mutex>
#include <vector>

#include "plugins/plugins.h"
#include "search/search.h"

namespace tavelo {

struct AppState {
    std::mutex index_mutex;
    std::vector<SearchDoc> index;
    std::mutex plugins_mutex;
    std::vector<PluginMeta> plugins;
    std::mutex vault_mutex;
    std::filesystem::path vault;
};

}  // namespace tavelo
