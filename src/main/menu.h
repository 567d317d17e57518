#pragma once
// The native menu bar: File, Plugins (one item per plugin) and About.

#include <vector>

#include "plugins/plugins.h"
#include "shell/app_handle.h"

namespace tavelo {

void build_app_menu(shell::AppHandle& app, const std::vector<PluginMeta>& plugins);

}  // namespace tavelo
