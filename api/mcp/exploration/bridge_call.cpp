#include "api/mcp/exploration/bridge_call.hpp"

#include "core/app_state.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {

BridgeAccess bridge_context_of_call(const McpToolCall& call) {
    const auto* access = std::any_cast<BridgeAccess>(&call.access);
    if (access == nullptr) throw McpRpcError(kMcpInternalError, "缺少 MCP 桥接上下文");
    return *access;
}

void authorize_tool_call(const AppState& state, const BridgeAccess& access) {
    authorize_bridge_request(exploration_service(state).bridges(), access);
}

}  // namespace qorva::exploration
