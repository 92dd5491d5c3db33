// qorva_observe, qorva_resume and qorva_screenshot: looking at the live
// session without acting on it.
#include "core/app_state.hpp"
#include "services/exploration/agent_screenshot.hpp"
#include "services/exploration/bridge_capture.hpp"
#include "services/exploration/bridge_inputs.hpp"
#include "services/exploration/bridge_registry.hpp"
#include "services/exploration/mcp/tool_frame.hpp"
#include "services/exploration/mcp/tool_handlers.hpp"
#include "services/exploration/resume_summary.hpp"
#include "services/exploration/state.hpp"

namespace qorva::exploration {

Json qorva_observe_handler(const AppState& state, const McpToolCall& call) {
    // The tool has no input record: whatever arguments came are ignored.
    const BridgeAccess access = bridge_context_of_call(call);
    return run_tool_body([&] {
        authorize_tool_call(state, access);
        return serialize_observation(observe_session(state, access.session_id));
    });
}

Json qorva_resume_handler(const AppState& state, const McpToolCall& call) {
    const BridgeAccess access = bridge_context_of_call(call);
    return run_tool_body([&] {
        // A token known only from the stored table has no bridge in this
        // process to check against: the summary comes from stored records.
        if (access.stored_token_match) {
            return serialize_resume_output(build_resume_summary(state, access.session_id, false, nullptr));
        }
        authorize_tool_call(state, access);
        const auto bridge = exploration_service(state).bridges().find(access.session_id);
        if (!bridge) return serialize_resume_output(build_resume_summary(state, access.session_id, true, nullptr));
        const CaptureTarget target = capture_target_of(bridge);
        return serialize_resume_output(build_resume_summary(state, access.session_id, true, &target));
    });
}

Json qorva_screenshot_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_bridge_screenshot_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_tool_body([&] {
        authorize_tool_call(state, access);
        const auto bridge = get_session_bridge(exploration_service(state).bridges(), access.session_id);
        return serialize_agent_screenshot_output(
            record_agent_screenshot(state, capture_target_of(bridge), access.session_id, input));
    });
}

}  // namespace qorva::exploration
