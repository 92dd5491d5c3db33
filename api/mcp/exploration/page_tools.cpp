// qorva_act, qorva_act_batch, qorva_progress and qorva_reset: the tools that
// change the live page or report on it. The checks in front of the bridge
// are the services' own, the same as on the HTTP bridge routes.
#include "api/mcp/exploration/bridge_call.hpp"
#include "api/mcp/exploration/tool_handlers.hpp"
#include "api/mcp/exploration/tool_inputs.hpp"
#include "core/app_state.hpp"
#include "services/exploration/actions/bridge_act.hpp"
#include "services/exploration/actions/bridge_batch.hpp"
#include "services/exploration/actions/bridge_progress.hpp"
#include "services/exploration/actions/bridge_reset.hpp"

namespace qorva::exploration {

Json qorva_act_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_bridge_act_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] { return act_output_to_json(act_on_bridge(state, access, input)); });
}

Json qorva_act_batch_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_batch_act_bridge_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] { return batch_act_output_to_json(act_batch_on_bridge(state, access, input)); });
}

Json qorva_progress_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_bridge_progress_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] {
        // The progress operation authorises the call itself, first.
        apply_bridge_progress(state, access, input);
        return Json{{"ok", true}};
    });
}

Json qorva_reset_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, read_reset_tool_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] {
        // An unfit setup is refused before anything else is looked at.
        const auto setup = reset_setup_steps(input.setup);
        reset_agent_session(state, access, input.base_url, setup, input.scenario_id);
        return Json{{"reset", true}};
    });
}

}  // namespace qorva::exploration
