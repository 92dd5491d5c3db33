#include "services/exploration/mcp/act_batch.hpp"

#include <algorithm>

namespace qorva::exploration {
namespace {

void append_new(std::vector<std::string>& list, const std::vector<std::string>& more) {
    for (const auto& text : more) {
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    }
}

}  // namespace

void merge_page_feedback(PageFeedback& merged, const PageFeedback& action) {
    append_new(merged.validation_errors, action.validation_errors);
    append_new(merged.messages, action.messages);
    if (!merged.feedback_at_ms) merged.feedback_at_ms = action.feedback_at_ms;
    refresh_feedback_status(merged);
}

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

}  // namespace qorva::exploration
