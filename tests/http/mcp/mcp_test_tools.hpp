// A small tool set and request helpers shared by the MCP tests.
#pragma once

#include <any>
#include <atomic>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "http/types.hpp"
#include "core/json.hpp"
#include "http/mcp/endpoints.hpp"
#include "http/mcp/transport.hpp"

namespace qorva::mcp_testing {

// "echo" answers with its text argument and the caller's access record,
// "count" counts calls per session, "fail" throws an ApiError.
inline McpServerFactory test_tools(std::shared_ptr<std::atomic<int>> created) {
    return [created](const AppState&) {
        // Goes up once for each server object made. The tests read it to see whether a request got
        // as far as opening a session.
        ++*created;
        // Made anew on each factory call and kept alive by the count tool's lambda, so two
        // sessions count separately.
        auto calls = std::make_shared<std::atomic<int>>(0);
        std::vector<McpTool> tools;
        tools.push_back({"echo", "Echoes its text",
                         Json{{"type", "object"}, {"properties", Json{{"text", Json{{"type", "string"}}}}}},
                         [](const McpToolCall& call) {
                             // The access record must hold a std::string, or any_cast throws. Text
                             // "hi" with record "run-7" gives "hi|run-7", and without a record
                             // "hi|none".
                             std::string access = call.access.has_value() ? std::any_cast<std::string>(call.access) : "none";
                             return mcp_text_result(call.arguments.value("text", std::string()) + "|" + access);
                         }});
        tools.push_back({"count", "Counts calls in this session", Json{{"type", "object"}},
                         [calls](const McpToolCall&) { return mcp_text_result(std::to_string(++*calls)); }});
        // The lambda below names Json as its return type because its body only throws; the deduced
        // type would be void.
        tools.push_back({"fail", "Always fails", Json{{"type", "object"}},
                         [](const McpToolCall&) -> Json { throw not_found("thing.notFound"); }});
        return std::make_shared<McpToolServer>("test-tools", "1.0", std::move(tools), "Use echo.");
    };
}

// A guard like the real ones: loopback peers with the bearer token `token`;
// counts its checks and attaches `access`.
inline McpGuard token_guard(std::shared_ptr<std::atomic<int>> checks, std::string token, std::string access) {
    return [checks, token, access](const AppState&, const HttpRequest& request) -> std::any {
        // Counted before the checks, so refused requests are included.
        ++*checks;
        if (!request.remote_addr.starts_with("127.0.0.1:")) throw bad_request("bridge.loopbackOnly");
        // header gives an optional, and an empty one is unequal to any string, so a missing header
        // is refused just like a wrong token.
        if (request.header("Authorization") != "Bearer " + token) throw unauthorized("bridge.unauthorized");
        return std::any(access);
    };
}

inline Json rpc(int id, std::string method, Json params = Json::object()) {
    // The message always carries an id, so notifications have to be built by hand.
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
}

inline Json initialize_message(std::string version = "2025-03-26") {
    return rpc(1, "initialize",
               Json{{"protocolVersion", std::move(version)},
                    {"capabilities", Json::object()},
                    {"clientInfo", Json{{"name", "test-client"}, {"version", "1"}}}});
}

inline Json tool_call(int id, std::string name, Json arguments = Json::object()) {
    return rpc(id, "tools/call", Json{{"name", std::move(name)}, {"arguments", std::move(arguments)}});
}

// A POST of `body` as an MCP client sends it.
inline HttpRequest mcp_post(const std::string& path, const Json& body, const std::string& session = {}) {
    HttpRequest request;
    request.method = "POST";
    request.target = path;
    request.path = path;
    // A loopback peer, as token_guard demands; tests of remote callers overwrite it.
    request.remote_addr = "127.0.0.1:50000";
    request.headers.emplace("Host", "127.0.0.1:9001");
    // Both types are listed because the transport answers 406 when application/json stands alone.
    request.headers.emplace("Accept", "application/json, text/event-stream");
    request.headers.emplace("Content-Type", "application/json");
    // No id means no header, which is what an initialize request needs.
    if (!session.empty()) request.headers.emplace("Mcp-Session-Id", session);
    request.body = to_json_text(body);
    return request;
}

}  // namespace qorva::mcp_testing
