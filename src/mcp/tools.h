#pragma once
// The tools that the MCP server offers to language-model clients: list, read and search notes, and in
// read-write mode write and delete them. Every value here is a generic JSON map (keys byte-wise sorted).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/note.h"

namespace tavelo {

struct JsonRpcError {
    std::int32_t code = 0;
    std::string message;
};

inline constexpr std::int32_t kJsonRpcParseError = -32700;
inline constexpr std::int32_t kJsonRpcMethodNotFound = -32601;
inline constexpr std::int32_t kJsonRpcInvalidParams = -32602;

// {"tools": [...]}: three tools, or five in read-write mode.
nlohmann::json mcp_tools_list(bool read_write);

// Runs one "tools/call": a tool result ({"content": [...]} with "isError": true on failure) or a JSON-RPC
// error for a malformed call.
std::variant<nlohmann::json, JsonRpcError> mcp_tools_call(const std::optional<nlohmann::json>& params,
                                                          const std::filesystem::path& root, bool read_write);

// The name and category a new note gets from the path that write_note was given.
struct NoteTarget {
    std::string name;
    std::string category;
};
NoteTarget note_target_from_path(std::string_view path);

}  // namespace tavelo
