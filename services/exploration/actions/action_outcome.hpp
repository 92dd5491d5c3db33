// What happened after an action reached the runner: the settle wait after
// an interaction, the certainty of the outcome, the feedback the page
// showed that it had not shown before, and the delivery status and texts
// the agent and the live session see.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "services/exploration/actions/action_records.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/bridge/page_probe.hpp"

namespace qorva::exploration {

struct SettleTiming {
    std::chrono::milliseconds budget{6000};
    std::chrono::milliseconds poll{200};
    std::chrono::milliseconds minimum{600};
    std::chrono::milliseconds quiet{300};
};

struct SettleClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
SettleClock real_settle_clock();

// Probes until URL, title and loading have held still for the quiet window
// (never before the minimum, never past the budget); a failed probe restarts
// the quiet time. Returns the number of probes taken.
int settle_after_action(const std::function<PageProbe()>& probe, const SettleClock& clock = real_settle_clock(),
                        const SettleTiming& timing = {});

struct DispatchOutcome {
    std::optional<Json> result;    // on success
    std::optional<ApiError> error;  // on failure
};

// The page reads classification may ask for (each may throw ApiError).
struct OutcomePage {
    std::function<PageProbe()> probe_with_retry;
    std::function<Observation()> observe_with_retry;
};

struct ActionOutcome {
    std::optional<std::string> result;
    std::optional<ApiError> error;
    bool uncertain = false;
    std::optional<std::string> uncertain_reason;
    StabilityCheck stability;
    PageFeedback feedback;
    Observation after;
    std::string after_signature;
};

ActionOutcome classify_action_outcome(const DispatchOutcome& dispatch, const ActRequest& request,
                                      const Observation& before, const PageProbe& before_probe, const OutcomePage& page);

// Appends what `errors` and `messages` hold that `before` did not show and
// the lists do not hold yet, in source order.
void new_feedback_items(PageFeedback& feedback, const std::vector<std::string>& errors,
                        const std::vector<std::string>& messages, const Observation& before);
std::string form_structure_text(const Observation& observation);
DeliveryStatus delivery_status_of(const std::optional<ApiError>& error, std::string_view action, StabilityStatus status,
                                  const PageFeedback& feedback);
std::optional<std::string> action_event_text(std::string_view action, DeliveryStatus status, const PageFeedback& feedback,
                                             const std::optional<std::string>& recovery_message);
std::string runner_lost_reason(std::string_view ir_scenario_id, std::int32_t ir_step_index);

}  // namespace qorva::exploration
