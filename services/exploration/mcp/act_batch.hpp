// The pure rules of a batch of form actions: the feedback of all its
// actions merged, and when an action's outcome stops the batch.
#pragma once

#include <optional>
#include <string_view>

#include "services/exploration/action_records.hpp"

namespace qorva::exploration {

inline constexpr std::size_t kMaxBatchActions = 8;

// New validation errors and messages appended once each in first-seen
// order; the first feedback time kept; the status recomputed.
void merge_page_feedback(PageFeedback& merged, const PageFeedback& action);

// "actionFailed", "actionUncertain", "validationFeedback", "pageMessage",
// "formChanged" (first match), or none to go on.
std::optional<std::string_view> batch_stop_reason(const ActOutput& output);

}  // namespace qorva::exploration
