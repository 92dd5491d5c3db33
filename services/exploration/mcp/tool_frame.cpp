#include "services/exploration/mcp/tool_frame.hpp"

#include "core/app_state.hpp"
#include "services/exploration/state.hpp"

namespace qorva::exploration {

BridgeAccess bridge_context_of_call(const McpToolCall& call) {
    const auto* access = std::any_cast<BridgeAccess>(&call.access);
    if (access == nullptr) throw McpRpcError(kMcpInternalError, "缺少 MCP 桥接上下文");
    return *access;
}

McpRpcError argument_error(const JsonShapeError& fault) {
    std::string description = fault.what();
    if (fault.path() && !fault.path()->empty()) description = *fault.path() + ": " + description;
    return McpRpcError(kMcpInvalidParams, "failed to deserialize parameters: " + description);
}

Json to_tool_result(const Json& value) {
    std::string text;
    try {
        text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& failure) {
        return to_tool_error_result(internal_error_from(failure));
    }
    return mcp_text_result(std::move(text), false);
}

Json to_tool_error_result(const ApiError& error) {
    return mcp_text_result(to_json_text(Json{{"code", error.code()}, {"message", error.message()}}), true);
}

Json run_tool_body(const std::function<Json()>& body) {
    Json value;
    try {
        value = body();
    } catch (const McpRpcError&) {
        throw;
    } catch (...) {
        return to_tool_error_result(error_from_exception(std::current_exception()));
    }
    return to_tool_result(value);
}

void authorize_tool_call(const AppState& state, const BridgeAccess& access) {
    authorize_bridge_request(exploration_service(state).bridges(), access);
}

}  // namespace qorva::exploration
