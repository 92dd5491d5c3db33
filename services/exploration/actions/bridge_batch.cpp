/*
 * Runs several form actions in a row for the agent and reports them as one result. Each entry of
 * the batch becomes an ordinary single-action request with a derived id; all requests are built
 * and checked first, then the action permit is taken and execute_bridge_action is called for them
 * in order. After each call the feedback is merged, the step's JSON text is appended and
 * batch_stop_reason decides whether the loop goes on. The JSON writer turns the collected step
 * texts back into an array.
 */
#include "services/exploration/actions/bridge_batch.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/exploration/actions/bridge_act.hpp"
#include "services/exploration/actions/bridge_action.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/actions/navigation_target.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

void append_new(std::vector<std::string>& list, const std::vector<std::string>& more) {
    for (const auto& text : more) {
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    }
}

// `n` counts from 1: batch id "save" gives "save-1" for actions[0] and "save-2" for actions[1].
// The same batch sent again yields the same child ids, so an action that is already known under
// its id can be recognised.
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

}  // namespace

void merge_page_feedback(PageFeedback& merged, const PageFeedback& action) {
    append_new(merged.validation_errors, action.validation_errors);
    append_new(merged.messages, action.messages);
    if (!merged.feedback_at_ms) merged.feedback_at_ms = action.feedback_at_ms;
    refresh_feedback_status(merged);
}

// Delivery is looked at before page feedback: an action that failed and also left a page message
// stops with "actionFailed", not "pageMessage". The returned views point at string literals, so
// they stay valid after the call.
std::optional<std::string_view> batch_stop_reason(const ActOutput& output) {
    if (output.delivery_status == DeliveryStatus::Failed) return "actionFailed";
    if (output.delivery_status == DeliveryStatus::Uncertain) return "actionUncertain";
    if (output.feedback.status != FeedbackStatus::None && !output.feedback.validation_errors.empty()) {
        return "validationFeedback";
    }
    if (!output.feedback.messages.empty()) return "pageMessage";
    if (output.stability.form_structure_changed) return "formChanged";
    return std::nullopt;
}

BatchActOutput act_batch_on_bridge(const AppState& state, const BridgeAccess& access, const BatchActBridgeInput& batch) {
    auto& bridges = exploration_service(state).bridges();
    authorize_bridge_request(bridges, access);
    if (batch.actions.empty()) throw bad_request("exploration.batchEmpty");
    if (batch.actions.size() > kMaxBatchActions) throw bad_request("exploration.batchTooLarge");
    check_request_id(batch.request_id);
    // The whole list is built and checked before anything runs, so a bad third action is refused
    // while the page is still untouched by the first.
    std::vector<ActRequest> requests;
    for (std::size_t n = 1; n <= batch.actions.size(); ++n) {
        requests.push_back(child_request(batch, n));
        check_page_action(requests.back());
    }
    const auto bridge = get_session_bridge(bridges, access.session_id);
    // The batch does not look at the frame health: each action answers for itself.
    check_bridge_not_paused(state, access.session_id, *bridge);
    for (const auto& request : requests) check_navigation_target(bridge->start_address, request.action, request.value);
    // A permit held elsewhere is answered with a conflict at once; the batch does not queue behind
    // the running action.
    std::unique_lock permit(bridge->action_permit, std::try_to_lock);
    if (!permit.owns_lock()) throw conflict("exploration.actionBusy");

    BatchActOutput out;
    out.request_id = batch.request_id;
    std::optional<Json> after;
    // The action that stops the batch still counts: with three actions and a failure in the
    // second, both steps are written, `completed` is 2 and the third is not sent.
    for (std::size_t n = 1; n <= requests.size() && !out.stop_reason; ++n) {
        const ActOutput output = execute_bridge_action(state, access.session_id, bridge, requests[n - 1]);
        after = output.after;
        merge_page_feedback(out.feedback, output.feedback);
        if (!out.steps.empty()) out.steps += ',';
        write_batch_act_step(batch_act_step_of(n, batch.request_id, output), out.steps);
        out.completed = n;
        out.stop_reason = batch_stop_reason(output);
    }
    permit.unlock();
    // `after` is the page left by the last action carried out. It is empty only if the loop never
    // ran, which the check for an empty batch above rules out.
    if (!after) throw internal_error_from("batch performed no action");
    out.after = std::move(*after);
    return out;
}

Json batch_act_output_to_json(const BatchActOutput& output) {
    Json out = Json::object();
    out["requestId"] = output.request_id;
    out["completed"] = output.completed;
    if (output.stop_reason) {
        out["stoppedAt"] = output.completed;
        out["stopReason"] = std::string(*output.stop_reason);
    }
    out["after"] = output.after;
    out["feedback"] = page_feedback_to_json(output.feedback);
    // Two steps are held as "{..},{..}"; the brackets make that text one JSON array, and no steps
    // give "[]".
    out["steps"] = parse_json_strict("[" + output.steps + "]");
    return out;
}

}  // namespace qorva::exploration
