// Placeholder until the MCP server loop lands: the verb fails with a clear message instead of
// pretending to serve.

#include "cli/mcp.h"

namespace tavelo {

Result<void> mcp_serve(const std::filesystem::path&, bool) {
    return fail("the MCP server is not part of this build yet");
}

}  // namespace tavelo
