// File URIs as the folder picker gives them. In a file of its own so that only the window, which links GLib
// anyway, pulls it in: the command-line faces load no GLib at start.

#include <glib.h>

#include <string>

#include "platform/platform.h"

namespace tavelo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> path_from_file_uri(std::string_view uri) {
    const std::string text(uri);
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(text.c_str(), &host, nullptr);
    // A folder on another host is not local, whatever path the URI gives it.
    const bool local = name && (!host || std::string_view(host) == "localhost");
    std::optional<fs::path> path;
    if (local) path = fs::path(name);
    g_free(name);
    g_free(host);
    return path;
}

}  // namespace tavelo::platform
