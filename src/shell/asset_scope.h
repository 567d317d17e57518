#pragma once
// Which files the page may load through the asset protocol: only those whose real path lies at or below one
// of the allowed roots. Symbolic links are judged by their target. Thread-safe.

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
};

class AssetScope {
public:
    // Adds `dir` and everything beneath it; the folder must exist.
    Result<void> allow(const std::filesystem::path& dir);
    // Judges the URL's remainder after kAssetUrlPrefix: a percent-encoded absolute path.
    AssetLookup lookup(std::string_view encoded_path) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> roots_;  // real paths
};

}  // namespace tavelo::shell
