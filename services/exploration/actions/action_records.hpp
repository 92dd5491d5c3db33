// The result of one bridge action (ActOutput) with how the page settled
// (StabilityCheck) and what it showed (PageFeedback): one compact JSON text
// for the tool result, the ledger row and the HTTP body, and the reader of
// a stored text. The before, after and evidence records are held as the
// JSON objects their own writers made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"

namespace qorva::exploration {

enum class DeliveryStatus { Accepted, Dispatched, Applied, Observed, Settled, Feedback, NoEffect, Unsettled, Failed, Uncertain };
enum class AssertionStatus { NotEvaluated, Passed, Failed, Inconclusive };
enum class ScenarioDecision { Pending, Succeeded, Failed, Blocked, NeedsUser, Cancelled };
enum class StabilityStatus { Stable, Unsettled, NoEffect, Uncertain, NotApplicable };
enum class FeedbackStatus { None, ValidationError, PageMessage, Mixed };

std::string_view to_text(DeliveryStatus value);
std::string_view to_text(AssertionStatus value);
std::string_view to_text(ScenarioDecision value);
std::string_view to_text(StabilityStatus value);
std::string_view to_text(FeedbackStatus value);

struct StabilityCheck {
    StabilityStatus status = StabilityStatus::NotApplicable;
    std::uint64_t rounds = 0;
    std::uint64_t unstable_rounds = 0;
    std::uint64_t stable_samples = 0;
    bool effect_changed = false;
    bool form_structure_changed = false;
    std::uint64_t poll_count = 0;
    std::int64_t probe_ms = 0;
    std::int64_t snapshot_ms = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t node_count = 0;
    bool truncated = false;
    std::optional<std::string> uncertain_reason;
    friend bool operator==(const StabilityCheck&, const StabilityCheck&) = default;
};

struct PageFeedback {
    FeedbackStatus status = FeedbackStatus::None;
    std::vector<std::string> validation_errors;
    std::vector<std::string> messages;
    std::optional<std::int64_t> feedback_at_ms;
    friend bool operator==(const PageFeedback&, const PageFeedback&) = default;
};

// Sets the status from the two lists.
void refresh_feedback_status(PageFeedback& feedback);

struct ActOutput {
    std::int64_t sequence = 0;
    std::string request_id;
    std::int64_t attempt = 1;
    DeliveryStatus delivery_status = DeliveryStatus::Accepted;
    AssertionStatus assertion_status = AssertionStatus::NotEvaluated;
    ScenarioDecision scenario_decision = ScenarioDecision::Pending;
    std::optional<std::string> result;
    std::optional<std::string> error;
    Json before = Json::object();    // SnapshotSummary
    Json after = Json::object();     // DecisionSnapshot
    StabilityCheck stability;
    PageFeedback feedback;
    Json evidence = Json::object();  // EvidenceSummary
    std::vector<std::string> screenshots;
    std::int64_t elapsed_ms = 0;
    bool recovery_required = false;
    std::optional<std::string> recovery_message;
    friend bool operator==(const ActOutput&, const ActOutput&) = default;
};

Json stability_check_to_json(const StabilityCheck& check);
Json page_feedback_to_json(const PageFeedback& feedback);
Json act_output_to_json(const ActOutput& output);
std::string serialize_stability_check(const StabilityCheck& check);
std::string serialize_page_feedback(const PageFeedback& feedback);
std::string serialize_act_output(const ActOutput& output);

// Throw JsonSyntaxError or JsonShapeError; members of other names are skipped.
StabilityCheck deserialize_stability_check(const Json& value, const std::string& path = {});
PageFeedback deserialize_page_feedback(const Json& value, const std::string& path = {});
ActOutput deserialize_act_output(std::string_view text);
DeliveryStatus deserialize_delivery_status(const Json& value, const std::string& path = {});

// One step of a batch of actions as its result lists it.
struct BatchActStep {
    std::uint64_t index = 1;  // from 1
    std::string request_id;   // the batch's request id, "-" and the index
    std::int64_t sequence = 0;
    DeliveryStatus delivery_status = DeliveryStatus::Accepted;
    AssertionStatus assertion_status = AssertionStatus::NotEvaluated;
    std::optional<std::string> result;
    std::optional<std::string> error;
    PageFeedback feedback;
    Json evidence = Json::object();
    std::vector<std::string> screenshots;
};

BatchActStep batch_act_step_of(std::uint64_t index, const std::string& batch_request_id, const ActOutput& output);
// Appends the step's compact JSON text, members in the order above.
void write_batch_act_step(const BatchActStep& step, std::string& out);

// What execute_bridge_action runs: the input with its action as text.
struct ActRequest {
    std::string request_id;
    std::string ir_scenario_id;
    std::int32_t ir_step_index = 0;
    std::string action;
    std::optional<IrLocator> locator;
    std::optional<std::string> value;
    std::optional<std::string> expected;
    std::string description;
    ScreenshotMode screenshot = ScreenshotMode::None;
};

ActRequest act_request_from_input(const BridgeActInput& input);

}  // namespace qorva::exploration
