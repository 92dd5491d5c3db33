// qorva_act, qorva_act_batch, qorva_progress and qorva_reset: the tools that
// change the live page or report on it. The checks in front of the bridge
// run before the action permit is taken, so a refused call leaves nothing.
#include <mutex>

#include "core/app_state.hpp"
#include "services/exploration/bridge_action.hpp"
#include "services/exploration/bridge_pause.hpp"
#include "services/exploration/bridge_progress.hpp"
#include "services/exploration/bridge_registry.hpp"
#include "services/exploration/bridge_reset.hpp"
#include "services/exploration/intent_steps.hpp"
#include "services/exploration/mcp/act_batch.hpp"
#include "services/exploration/mcp/tool_frame.hpp"
#include "services/exploration/mcp/tool_handlers.hpp"
#include "services/exploration/mcp/tool_inputs.hpp"
#include "services/exploration/navigation_target.hpp"
#include "services/exploration/state.hpp"

namespace qorva::exploration {
namespace {

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// "function" is a script step, not a page action.
void check_supported(const ActRequest& request) {
    if (request.action == "function") throw bad_request("exploration.actionUnsupported");
    validate_intent_text(request.description);
}

ActRequest child_request(const BatchActBridgeInput& batch, std::size_t n) {
    const BatchActBridgeAction& action = batch.actions[n - 1];
    BridgeActInput input;
    input.request_id = batch.request_id + "-" + std::to_string(n);
    input.ir_scenario_id = action.ir_scenario_id;
    input.ir_step_index = action.ir_step_index;
    input.action = action.action;
    input.locator = action.locator;
    input.value = action.value;
    input.expected = action.expected;
    input.description = action.description;
    input.screenshot = ScreenshotMode::None;
    return act_request_from_input(input);
}

Json act_once(const AppState& state, const BridgeAccess& access, const BridgeActInput& input) {
    authorize_tool_call(state, access);
    const ActRequest request = act_request_from_input(input);
    check_supported(request);
    if (blank(request.request_id)) throw bad_request("exploration.requestIdRequired");
    const auto bridge = get_session_bridge(exploration_service(state).bridges(), access.session_id);
    if (bridge_requires_restart(*bridge)) throw headless_restart_required_error();
    if (bridge->paused.load()) refuse_paused_action(state, access.session_id);
    check_navigation_target(bridge->start_address, request.action, request.value);
    std::unique_lock permit(bridge->action_permit, std::try_to_lock);
    if (!permit.owns_lock()) throw conflict("exploration.actionBusy");
    return act_output_to_json(execute_bridge_action(state, access.session_id, bridge, request));
}

Json act_batch(const AppState& state, const BridgeAccess& access, const BatchActBridgeInput& batch) {
    authorize_tool_call(state, access);
    if (batch.actions.empty()) throw bad_request("exploration.batchEmpty");
    if (batch.actions.size() > kMaxBatchActions) throw bad_request("exploration.batchTooLarge");
    if (blank(batch.request_id)) throw bad_request("exploration.requestIdRequired");
    std::vector<ActRequest> requests;
    for (std::size_t n = 1; n <= batch.actions.size(); ++n) {
        requests.push_back(child_request(batch, n));
        check_supported(requests.back());
    }
    const auto bridge = get_session_bridge(exploration_service(state).bridges(), access.session_id);
    // The batch does not look at the frame health: each action answers for itself.
    if (bridge->paused.load()) refuse_paused_action(state, access.session_id);
    for (const auto& request : requests) check_navigation_target(bridge->start_address, request.action, request.value);
    std::unique_lock permit(bridge->action_permit, std::try_to_lock);
    if (!permit.owns_lock()) throw conflict("exploration.actionBusy");

    std::optional<Json> after;
    PageFeedback feedback;
    std::string steps;
    std::size_t completed = 0;
    std::optional<std::string_view> stop;
    for (std::size_t n = 1; n <= requests.size() && !stop; ++n) {
        const ActOutput output = execute_bridge_action(state, access.session_id, bridge, requests[n - 1]);
        after = output.after;
        merge_page_feedback(feedback, output.feedback);
        if (!steps.empty()) steps += ',';
        write_batch_act_step(batch_act_step_of(n, batch.request_id, output), steps);
        completed = n;
        stop = batch_stop_reason(output);
    }
    permit.unlock();
    if (!after) throw internal_error_from("batch performed no action");
    Json out = Json::object();
    out["requestId"] = batch.request_id;
    out["completed"] = completed;
    if (stop) {
        out["stoppedAt"] = completed;
        out["stopReason"] = std::string(*stop);
    }
    out["after"] = std::move(*after);
    out["feedback"] = page_feedback_to_json(feedback);
    out["steps"] = parse_json_strict("[" + steps + "]");
    return out;
}

}  // namespace

Json qorva_act_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_bridge_act_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_tool_body([&] { return act_once(state, access, input); });
}

Json qorva_act_batch_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_batch_act_bridge_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_tool_body([&] { return act_batch(state, access, input); });
}

Json qorva_progress_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, deserialize_bridge_progress_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_tool_body([&] {
        // The progress operation authorises the call itself, first.
        apply_bridge_progress(state, access, input);
        return Json{{"ok", true}};
    });
}

Json qorva_reset_handler(const AppState& state, const McpToolCall& call) {
    const auto input = read_tool_arguments(call.arguments, read_reset_tool_input);
    const BridgeAccess access = bridge_context_of_call(call);
    return run_tool_body([&] {
        // An unfit setup is refused before anything else is looked at.
        const auto setup = reset_setup_steps(input.setup);
        authorize_tool_call(state, access);
        const auto bridge = get_session_bridge(exploration_service(state).bridges(), access.session_id);
        // The same rule as a "navigate" action: no scripts, data, local
        // files or other origins as the address to return to.
        check_navigation_target(bridge->start_address, "navigate", input.base_url);
        reset_bridge_session(state, access.session_id, input.base_url, setup, input.scenario_id);
        return Json{{"reset", true}};
    });
}

}  // namespace qorva::exploration
