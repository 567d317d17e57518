#pragma once
// The page's files, Brotli-compressed into the program at build time (see embed_ui.cpp).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavelo::shell {

struct EmbeddedFile {
    const char* path;  // "/index.html"
    const char* content_type;
    const unsigned char* packed;
    std::size_t packed_size;
    std::size_t size;  // decompressed
};

std::span<const EmbeddedFile> embedded_ui_files();
// The file served under `path` (compared byte for byte: no decoding, no "..", no index for "/"), or null.
const EmbeddedFile* find_ui_file(std::string_view path);
Result<std::string> unpack_ui_file(const EmbeddedFile& file);

}  // namespace tavelo::shell
