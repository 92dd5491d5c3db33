// qorva_observe, qorva_resume and qorva_screenshot: looking at the live
// session without acting on it.
#include "api/mcp/exploration/bridge_call.hpp"
#include "api/mcp/exploration/tool_handlers.hpp"
#include "core/app_state.hpp"
#include "services/exploration/bridge/bridge_capture.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"

namespace qorva::exploration {

Json qorva_observe_handler(const AppState& state, const McpToolCall& call) {
    // The tool has no input record: whatever arguments came are ignored.
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] {
        authorize_tool_call(state, access);
        return serialize_observation(observe_session(state, access.session_id));
    });
}

Json qorva_resume_handler(const AppState& state, const McpToolCall& call) {
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] { return serialize_resume_output(resume_for_agent(state, access)); });
}

Json qorva_screenshot_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_bridge_screenshot_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] { return serialize_agent_screenshot_output(take_agent_screenshot(state, access, input)); });
}

}  // namespace qorva::exploration
