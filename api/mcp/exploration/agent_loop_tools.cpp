// qorva_write_document and qorva_finish: the agent-loop tools that hand in
// a node's chapter and the run's result. Both need the live bridge, so a
// token of an ended run can no longer write drafts or finish.
#include "api/mcp/exploration/bridge_call.hpp"
#include "api/mcp/exploration/tool_handlers.hpp"
#include "api/mcp/exploration/tool_inputs.hpp"
#include "core/app_state.hpp"
#include "services/exploration/agent_loop/finish.hpp"
#include "services/exploration/agent_loop/finish_record.hpp"
#include "services/exploration/agent_loop/write_document.hpp"

namespace qorva::exploration {

Json qorva_write_document_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, read_write_document_tool_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] {
        authorize_tool_call(state, access);
        return write_agent_loop_document(state, access.session_id, input.node_id, input.markdown, input.used_screenshots);
    });
}

Json qorva_finish_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, read_agent_loop_finish_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] {
        authorize_tool_call(state, access);
        return agent_loop_finish_output_to_json(finish_agent_loop(state, access.session_id, input));
    });
}

}  // namespace qorva::exploration
