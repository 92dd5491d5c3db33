// The frame every exploration tool call runs in: its arguments read into
// the tool's record (else JSON-RPC -32602), the call's bridge context (else
// -32603), and the body's value or ApiError turned into the call result.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/json.hpp"
#include "http/mcp/transport.hpp"
#include "services/exploration/bridge_access.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

inline constexpr int kMcpInvalidParams = -32602;
inline constexpr int kMcpInternalError = -32603;

// The guard's record, copied; without one, McpRpcError -32603 "缺少 MCP 桥接上下文".
BridgeAccess bridge_context_of_call(const McpToolCall& call);

// The JSON-RPC error for arguments that do not fit the tool's record.
McpRpcError argument_error(const JsonShapeError& fault);

template <class Read>
auto read_tool_arguments(const Json& arguments, Read&& read) {
    try {
        return std::forward<Read>(read)(arguments);
    } catch (const JsonShapeError& fault) {
        throw argument_error(fault);
    }
}

// One text item with the value as compact JSON.
Json to_tool_result(const Json& value);
// One text item with {"code","message"} and the error flag set.
Json to_tool_error_result(const ApiError& error);

// Runs a tool body: its value becomes the success result, an ApiError (or
// any other failure, as "internal.error") the error result. Protocol errors
// (McpRpcError) pass through.
Json run_tool_body(const std::function<Json()>& body);

// authorize_bridge_request against the live bridges of the state.
void authorize_tool_call(const AppState& state, const BridgeAccess& access);

}  // namespace qorva::exploration
