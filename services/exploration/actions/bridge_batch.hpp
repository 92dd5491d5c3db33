// A batch of form actions of the agent: checked as a whole before any of
// them runs, then carried out one after another under one action permit
// until an outcome stops it. The rules of the batch (merged feedback, when
// an outcome stops it) are pure and tested apart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/exploration/actions/action_records.hpp"
#include "services/exploration/bridge/bridge_access.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

inline constexpr std::size_t kMaxBatchActions = 8;

// New validation errors and messages appended once each in first-seen
// order; the first feedback time kept; the status recomputed.
void merge_page_feedback(PageFeedback& merged, const PageFeedback& action);

// "actionFailed", "actionUncertain", "validationFeedback", "pageMessage",
// "formChanged" (first match), or none to go on.
std::optional<std::string_view> batch_stop_reason(const ActOutput& output);

struct BatchActOutput {
    std::string request_id;
    std::size_t completed = 0;
    std::optional<std::string_view> stop_reason;  // with "stoppedAt" = completed
    Json after;
    PageFeedback feedback;
    std::string steps;  // the steps' compact JSON texts, comma-separated
};

// The caller's access, the batch's size and request id, every action's own
// check, the bridge's pause (the frame health is left to each action), every
// navigation target, then the action permit. Throws ApiError.
BatchActOutput act_batch_on_bridge(const AppState& state, const BridgeAccess& access, const BatchActBridgeInput& batch);

// {"requestId","completed"[,"stoppedAt","stopReason"],"after","feedback","steps"}
Json batch_act_output_to_json(const BatchActOutput& output);

}  // namespace qorva::exploration
