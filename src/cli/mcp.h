#pragma once
// The MCP server face: JSON-RPC 2.0 over standard input and output, one message per line, until the
// input ends. Reached through the "mcp" verb after the command line has opened the vault.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tavelo {

struct JsonRpcRequest {
    std::string jsonrpc;                   // required, never looked at
    std::optional<nlohmann::json> id;      // absent or null: a notification
    std::string method;
    std::optional<nlohmann::json> params;  // absent or null: none
};

// Reads one trimmed request line: an object by key, or an array of exactly four values by position.
// The message is the reader's description, with line and column.
Result<JsonRpcRequest> parse_jsonrpc_request(std::string_view line);

// The reply line (compact JSON, no line feed) to one input line, or none for a blank line or a notification.
std::optional<std::string> mcp_handle_line(std::string_view line, const std::filesystem::path& root,
                                           bool read_write);

// Serves requests until the input ends, a read fails or a line is not valid UTF-8; then succeeds.
// Write tools are offered and carried out only when `read_write` is set.
Result<void> mcp_serve(const std::filesystem::path& root, bool read_write);

}  // namespace tavelo
