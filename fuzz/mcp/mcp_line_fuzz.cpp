// Any request line gets at most one reply, and every reply is one line of valid JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/mcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A vault that does not exist: the tools see no notes, and nothing is written anywhere.
    static const std::filesystem::path root = "/nonexistent/tavelo-fuzz-vault";
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string_view::npos) return 0;
    auto reply = tavelo::mcp_handle_line(line, root, false);
    if (reply && (reply->find('\n') != std::string::npos || !nlohmann::json::accept(*reply))) std::abort();
    return 0;
}
