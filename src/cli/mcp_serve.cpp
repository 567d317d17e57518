// The MCP server loop: one request per input line, one compact reply line per request with an id.

#include <iostream>

#include "cli/mcp.h"
#include "common/json_write.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "mcp/tools.h"
#include "platform/platform.h"

namespace tavelo {

namespace {


// Built once on first use and shared by every request line; "jsonrpc" and "method" must be
// strings, while "id" and "params" may be missing and take any value kind.
const json::Kind& request_kind() {
    static const json::Kind kind = json::Kind::structure({"JsonRpcRequest",
                                                          {{"jsonrpc", json::Kind::string()},
                                                           {"id", json::Kind::any(), json::Presence::optional},
                                                           {"method", json::Kind::string()},
                                                           {"params", json::Kind::any(), json::Presence::optional}}});
    return kind;
}

// The response frame has fixed members in declaration order; only the values inside are generic maps.
std::string reply_line(const nlohmann::json& id, const nlohmann::json* result, const JsonRpcError* error) {
    // The frame is written by hand so "jsonrpc", "id", then "result" or "error" come out in this
    // order; when result is null, error is dereferenced, so a caller must pass exactly one of
    // them.
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
    line += json_compact(id);
    if (result) {
        line += ",\"result\":";
        line += json_compact(*result);
    } else {
        // ordered_json keeps "code" ahead of "message" in the written object.
        nlohmann::ordered_json e;
        e["code"] = error->code;
        e["message"] = error->message;
        line += ",\"error\":";
        line += json_compact(e);
    }
    line += '}';
    return line;
}

std::string result_line(const nlohmann::json& id, const nlohmann::json& result) {
    return reply_line(id, &result, nullptr);
}

std::string error_line(const nlohmann::json& id, const JsonRpcError& error) {
    return reply_line(id, nullptr, &error);
}

nlohmann::json initialize_result() {
    return nlohmann::json{{"protocolVersion", "2024-11-05"},
                          {"capabilities", {{"tools", nlohmann::json::object()}}},
                          {"serverInfo", {{"name", "tavelo-mcp"}, {"version", "0.1.0"}}}};
}

}  // namespace

Result<JsonRpcRequest> parse_jsonrpc_request(std::string_view line) {
    auto read = json::read(line, request_kind());
    if (!read) return read.take_error();
    JsonRpcRequest request;
    request.jsonrpc = read->field("jsonrpc").text();
    request.method = read->field("method").text();
    // A null id counts as absent, so a request with "id":null is handled as a notification and
    // gets no reply; a null params likewise becomes none.
    if (const auto& id = read->field("id"); !id.absent && !id.data.is_null()) request.id = id.data;
    if (const auto& params = read->field("params"); !params.absent && !params.data.is_null())
        request.params = params.data;
    return request;
}

std::optional<std::string> mcp_handle_line(std::string_view line, const std::filesystem::path& root,
                                           bool read_write) {
    // Surrounding white space is dropped before parsing, so a line of only spaces or tabs gets no
    // reply.
    std::string_view text = trim_white_space(line);
    if (text.empty()) return std::nullopt;
    auto request = parse_jsonrpc_request(text);
    // A line that does not parse yields no id, so its error reply carries a null id and is sent
    // even if the line was meant as a notification.
    if (!request)
        return error_line(nullptr, JsonRpcError{kJsonRpcParseError, msg("Parse error: {}", request.error())});
    // Notifications are parsed and then dropped whatever their method, so an unknown method
    // without an id gets no error reply.
    if (!request->id) return std::nullopt;
    const nlohmann::json& id = *request->id;
    const std::string& method = request->method;

    if (method == "initialize") return result_line(id, initialize_result());
    if (method == "tools/list") return result_line(id, mcp_tools_list(read_write));
    if (method == "tools/call") {
        // params goes to the tool call as it is, possibly empty; the call yields either a result
        // value or a JSON-RPC error, each sent with the request's id.
        auto outcome = mcp_tools_call(request->params, root, read_write);
        if (auto* result = std::get_if<nlohmann::json>(&outcome)) return result_line(id, *result);
        return error_line(id, std::get<JsonRpcError>(outcome));
    }
    // Clients check liveness with "ping", which the protocol requires every receiver to answer.
    if (method == "ping") return result_line(id, nlohmann::json::object());
    // Method names are compared exactly, so any other spelling, including a different case, gets
    // method-not-found naming it.
    return error_line(id, JsonRpcError{kJsonRpcMethodNotFound, msg("Method not found: {}", method)});
}

Result<void> mcp_serve(const std::filesystem::path& root, bool read_write) {
    // A client that closes its end must turn into a failed write, not a killed server.
    platform::ignore_broken_pipe();
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        // A line that is not valid UTF-8 gets no reply and ends the loop; the server then returns
        // success.
        if (!is_valid_utf8(line)) break;
        auto reply = mcp_handle_line(line, root, read_write);
        if (!reply) continue;
        reply->push_back('\n');
        std::cout.write(reply->data(), static_cast<std::streamsize>(reply->size()));
        // Each reply is flushed at once so the client sees it before its next request; a failed
        // write sets the stream's fail state and stops the loop.
        std::cout.flush();
        if (!std::cout) break;
    }
    // Success however the loop ended: end of input, a line that is not UTF-8, or a failed write.
    return {};
}

}  // namespace tavelo
