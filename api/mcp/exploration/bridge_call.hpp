// What an exploration tool knows of its caller: the BridgeAccess the token
// guard attached to the call.
#pragma once

#include "api/mcp/tool_frame.hpp"
#include "services/exploration/bridge/bridge_access.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// The guard's record, copied; without one, McpRpcError -32603 "缺少 MCP 桥接上下文".
BridgeAccess bridge_context_of_call(const McpToolCall& call);

// authorize_bridge_request against the live bridges of the state.
void authorize_tool_call(const AppState& state, const BridgeAccess& access);

// run_tool_body for the exploration tools: a failed runner command is
// answered {"code","message"} with the message the agent acts on (the words
// of the runner's own code, "the device is offline", and its reason) and
// "runnerCode" when the runner gave one.
Json run_bridge_tool_body(const std::function<Json()>& body);

}  // namespace qorva::exploration
