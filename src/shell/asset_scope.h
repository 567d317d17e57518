#pragma once
// Which files the page may load through the asset protocol. The protocol exists for the preview's pictures:
// only picture files are served, and only those whose real path lies at or below one of the allowed roots.
// Symbolic links are judged by their target. Thread-safe.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tavelo::shell {

inline constexpr std::string_view kAssetUrlPrefix = "asset://localhost/";

struct AssetLookup {
    int status = 404;            // 200, 403 or 404
    std::filesystem::path path;  // the real path, for 200
    const char* content_type = nullptr;  // for 200
};

class AssetScope {
public:
    enum class Hidden {
        served,   // everything beneath the root
        refused,  // nothing whose path below the root has a name starting with "." (~/.ssh, ~/.config, ...)
    };
    // Adds `dir` and what lies beneath it; the folder must exist. A file that several roots hold is served
    // when any of them serves it, so a vault inside a hidden folder of a `refused` root still shows.
    Result<void> allow(const std::filesystem::path& dir, Hidden hidden = Hidden::served);
    // Judges the URL's remainder after kAssetUrlPrefix: a percent-encoded absolute path. 404 for what does
    // not exist as a file, 403 for a file outside the scope or that is no picture.
    AssetLookup lookup(std::string_view encoded_path) const;

private:
    struct Root {
        std::filesystem::path path;  // real path
        Hidden hidden;
    };
    mutable std::mutex mutex_;
    std::vector<Root> roots_;
};

// The picture type for a file name's extension (any letter case), or null when it names no picture.
const char* picture_content_type(const std::filesystem::path& name);

// How many first bytes of a file has_picture_signature wants to see.
inline constexpr std::size_t kPictureHeadSize = 64;

// Whether a file's first bytes (up to kPictureHeadSize) begin the way pictures of `content_type` begin: a
// film or an empty file named ".png" is no picture, and the web view would take all of it trying to show it.
bool has_picture_signature(std::string_view content_type, std::string_view head);

}  // namespace tavelo::shell
