/*
 * Ties a tool handler to its caller: the handler takes the guard's record out of the call, has it
 * checked against the live bridges, and runs its work in a wrapper that turns a failed runner
 * command into an answer.
 */
#include "api/mcp/exploration/bridge_call.hpp"

#include "core/app_state.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "services/exploration/runner/runner_session.hpp"

namespace qorva::exploration {

BridgeAccess bridge_context_of_call(const McpToolCall& call) {
    // The pointer form of any_cast yields null for an empty or foreign value instead of throwing
    // std::bad_any_cast, so the case gets its own protocol error.
    const auto* access = std::any_cast<BridgeAccess>(&call.access);
    if (access == nullptr) throw McpRpcError(kMcpInternalError, "缺少 MCP 桥接上下文");
    return *access;
}

void authorize_tool_call(const AppState& state, const BridgeAccess& access) {
    authorize_bridge_request(exploration_service(state).bridges(), access);
}

Json run_bridge_tool_body(const std::function<Json()>& body) {
    // Carries the finished error result out past run_tool_body, whose own return value is then
    // dropped.
    std::optional<Json> failed;
    Json result = run_tool_body([&]() -> Json {
        try {
            return body();
        } catch (const RunnerCommandError& error) {
            Json answer{{"code", error.code()}, {"message", runner_failure_text(error)}};
            if (!error.runner_code().empty()) answer["runnerCode"] = error.runner_code();
            failed = mcp_text_result(to_json_text(answer), true);
            return Json();
        }
    });
    return failed ? std::move(*failed) : result;
}

}  // namespace qorva::exploration
