// qorva_verify, qorva_edit_identifier and qorva_cache: the tools that
// record a judgement, change the project's source or share facts, without
// touching the page.
#include "api/mcp/exploration/bridge_call.hpp"
#include "api/mcp/exploration/tool_handlers.hpp"
#include "core/app_state.hpp"
#include "services/exploration/bridge/bridge_capture.hpp"
#include "services/exploration/actions/bridge_identifier_edit.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/bridge/intent_verify.hpp"

namespace qorva::exploration {

Json qorva_verify_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, read_verify_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] {
        // Authorising inside the body, not before it, lets run_bridge_tool_body handle a refusal
        // like any other failure of the work. It must stay ahead of the session call, so that a
        // refused caller records nothing.
        authorize_tool_call(state, access);
        verify_session_intent_step(state, access.session_id, input);
        return Json{{"ok", true}};
    });
}

Json qorva_edit_identifier_handler(const AppState& state, const McpToolCall& call) {
    // Not const, unlike the inputs of the other tools, because the body moves it into the edit.
    // The body may therefore use it only once.
    auto input = read_tool_arguments(call.arguments, deserialize_identifier_edit_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body(
        [&] { return serialize_identifier_edit_result(edit_identifier_on_bridge(state, access, std::move(input))); });
}

Json qorva_cache_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, read_cache_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_bridge_tool_body([&] {
        // Checked for all cache actions alike, so reading or listing keys needs a live bridge just
        // as writing does.
        authorize_tool_call(state, access);
        return exploration_cache_operation(state, access.session_id, input);
    });
}

}  // namespace qorva::exploration
