#pragma once
// The MCP server face: JSON-RPC 2.0 over standard input and output, one message per line, until the
// input ends. Reached through the "mcp" verb after the command line has opened the vault.

#include <filesystem>

#include "common/result.h"

namespace tavelo {

// Serves requests until the input ends, a read fails or a line is not valid UTF-8; then succeeds.
// Write tools are offered and carried out only when `read_write` is set.
Result<void> mcp_serve(const std::filesystem::path& root, bool read_write);

}  // namespace tavelo
