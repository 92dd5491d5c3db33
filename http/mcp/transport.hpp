// Model Context Protocol over the streamable HTTP transport (protocol
// revision 2025-03-26): JSON-RPC requests, notifications and batches over
// POST, the server's event stream over GET, session end over DELETE, with
// "Mcp-Session-Id" sessions kept in one store per service.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "http/types.hpp"
#include "core/json.hpp"

namespace qorva {

// What a tool gets: the HTTP request that carried the call, the access
// record its endpoint's guard attached, and the call's arguments (an object).
struct McpToolCall {
    const HttpRequest& request;
    const std::any& access;
    const Json& arguments;
};

struct McpTool {
    std::string name;
    std::string description;
    Json input_schema;  // a JSON Schema object
    // Returns a CallToolResult ({"content":[…]}, see mcp_text_result). An
    // ApiError thrown here becomes a JSON-RPC error carrying its message.
    std::function<Json(const McpToolCall&)> call;
};

// Thrown by a tool to answer the call with this JSON-RPC error (no data)
// instead of a tool result.
class McpRpcError : public std::exception {
public:
    McpRpcError(int code, std::string message) : code_(code), message_(std::move(message)) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    std::string message_;
};

// The server object of one session: its identity and its tools.
class McpToolServer {
public:
    McpToolServer(std::string name, std::string version, std::vector<McpTool> tools, std::string instructions = {});

    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const std::string& instructions() const { return instructions_; }
    const std::vector<McpTool>& tools() const { return tools_; }
    const McpTool* find(std::string_view tool_name) const;

private:
    std::string name_;
    std::string version_;
    std::vector<McpTool> tools_;
    std::string instructions_;
};

// Creates the server object of a new session from the state of the request that opened it.
using McpServerFactory = std::function<std::shared_ptr<const McpToolServer>(const AppState&)>;

// {"content":[{"type":"text","text":…}],"isError":…}
Json mcp_text_result(std::string text, bool is_error = false);

struct McpTransportSettings {
    // Host header names accepted (letter case and port aside).
    std::vector<std::string> allowed_hosts{"localhost", "127.0.0.1", "::1"};
    // Comment lines keep an idle event stream open through proxies and timers.
    std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
    // Sessions unused for this long are dropped.
    std::chrono::milliseconds session_idle_timeout{std::chrono::minutes(30)};
    // How often an idle event stream checks whether its client has hung up
    // (an agent that was killed leaves its stream half-closed).
    std::chrono::milliseconds hangup_check{std::chrono::milliseconds(500)};
};

inline constexpr const char* kMcpSessionHeader = "Mcp-Session-Id";
inline constexpr const char* kMcpProtocolVersion = "2025-03-26";

// One MCP endpoint: a server factory, its own session store and the
// transport settings. Safe to call from many threads at once.
class McpService {
public:
    explicit McpService(McpServerFactory factory, McpTransportSettings settings = {});
    ~McpService();
    McpService(const McpService&) = delete;
    McpService& operator=(const McpService&) = delete;

    // Answers one HTTP request to the endpoint. `access` is handed to tools.
    HttpResponse handle(const AppState& state, const HttpRequest& request, const std::any& access = {}) const;

    std::size_t session_count() const;

    // Ends every session and its event stream; later event streams are
    // refused. For the server's shut-down, so open streams do not hold it up.
    void close_all_sessions() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// close_all_sessions() on every service alive in the process.
void close_all_mcp_sessions();

}  // namespace qorva
