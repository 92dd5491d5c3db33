// A small MCP client for the exploration endpoints, in process: requests go
// through the mounted routes (guard, transport, tools) exactly as the HTTP
// server hands them over, with the peer address and bearer token chosen.
#pragma once

#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "http/mcp/endpoints.hpp"
#include "http/route_table.hpp"
#include "api/mcp/exploration/exploration_tools.hpp"

namespace qorva::exploration::testing {

struct McpReply {
    int status = 0;
    std::string body;  // the error code for a refusal of the guard
    Json json() const { return parse_json_strict(body); }
};

class ExplorationMcpClient {
public:
    explicit ExplorationMcpClient(const AppState& state, std::string path = "/explore/mcp")
        : state_(state), path_(std::move(path)) {
        mount_mcp_endpoints(routes_, exploration_mcp_endpoints());
    }

    std::optional<std::string> token;
    std::string peer = "127.0.0.1:45000";

    McpReply post(const Json& message, bool with_session = true) {
        HttpRequest request;
        request.method = "POST";
        request.path = request.target = path_;
        request.body = to_json_text(message);
        request.remote_addr = peer;
        request.headers.emplace("Host", "127.0.0.1:8080");
        request.headers.emplace("Content-Type", "application/json");
        request.headers.emplace("Accept", "application/json, text/event-stream");
        if (token) request.headers.emplace("Authorization", "Bearer " + *token);
        if (with_session && session_) request.headers.emplace(kMcpSessionHeader, *session_);
        const auto match = routes_.match("POST", path_);
        if (match.kind != RouteMatch::Kind::Handler) return {404, "no route"};
        try {
            const HttpResponse response = (*match.handler)(state_, request);
            if (const auto id = response.headers.find(kMcpSessionHeader); id != response.headers.end()) {
                session_ = id->second;
            }
            return {response.status, response.body};
        } catch (const ApiError& error) {
            return {error.status(), error.code()};
        }
    }

    // Opens an MCP session; the answer of "initialize".
    McpReply initialize() {
        session_.reset();
        return post(Json{{"jsonrpc", "2.0"},
                         {"id", 1},
                         {"method", "initialize"},
                         {"params", Json{{"protocolVersion", "2025-03-26"},
                                         {"capabilities", Json::object()},
                                         {"clientInfo", Json{{"name", "test"}, {"version", "1"}}}}}});
    }

    // The JSON-RPC answer of a tools/call (with "result" or "error").
    Json call(const std::string& tool, std::optional<Json> arguments = Json::object()) {
        Json params{{"name", tool}};
        if (arguments) params["arguments"] = *arguments;
        const auto reply = post(Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/call"}, {"params", params}});
        if (reply.status != 200) throw std::runtime_error("HTTP " + std::to_string(reply.status) + " " + reply.body);
        return reply.json();
    }

    // A successful tool result's JSON, or "error <code>" for an error result.
    Json result(const std::string& tool, Json arguments = Json::object()) {
        const Json answer = call(tool, std::move(arguments));
        if (!answer.contains("result")) throw std::runtime_error("protocol error: " + answer.dump());
        const Json& result = answer["result"];
        const Json inner = parse_json_strict(result["content"][0]["text"].get<std::string>());
        if (result["isError"].get<bool>()) return "error " + inner["code"].get<std::string>();
        return inner;
    }

    Json list_tools() {
        const auto reply = post(Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/list"}});
        return reply.json()["result"]["tools"];
    }

private:
    const AppState& state_;
    std::string path_;
    RouteTable routes_;
    std::optional<std::string> session_;
    int id_ = 1;
};

}  // namespace qorva::exploration::testing
