#pragma once
// PNG writing for images taken from the clipboard.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavelo {

// Truecolour with alpha (colour type 6), 8 bits, not interlaced, libpng's default compression and
// filters: the signature, IHDR, IDAT and IEND, nothing else. `rgba` holds `height` rows top to bottom.
Result<std::string> encode_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

}  // namespace tavelo
