// One look at the live session's page or device screen, and the pure rules
// around it: the stable signature, the bounded decision snapshot, the mobile
// node tests and the outcome line of an action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/live/status_texts.hpp"

namespace qorva::exploration {

class RunnerSession;
struct DecisionSnapshot;

struct Observation {
    std::string device_kind;  // "web" or "mobile"
    std::string url;
    std::string title;
    std::string visible_text;
    std::vector<Json> elements;  // members sorted by name
    std::vector<std::string> validation_errors;
    std::vector<std::string> messages;
    std::string form_state;
    std::uint64_t total_elements = 0;
    bool truncated = false;
    std::string captured_at;
};

// The caller holds the runner's lock. Runner failures pass unchanged.
Observation capture_web_observation(RunnerSession& runner, std::string_view start_address, bool mobile);
Observation capture_mobile_observation(RunnerSession& runner, std::string_view start_address);
// One more attempt after 100 ms, except after a runner time-out or an unhealthy runner.
Observation observe_with_retry(RunnerSession& runner, std::string_view start_address, bool mobile);

// The raw answers read into an observation (no runner involved).
Observation observation_from_page_answer(const Json& answer);
Observation observation_from_mobile_snapshot(const Json& snapshot, std::string_view start_address);

Json serialize_observation(const Observation& observation);
std::string observation_signature(const Observation& observation);
std::string observation_element_key(const Json& element);
DecisionSnapshot build_decision_snapshot(std::string snapshot_id, const Observation& observation,
                                         std::optional<std::string> unavailable_reason);

std::string mobile_node_role(const Json& node);
bool is_interactive_mobile_node(const Json& node);
bool is_message_role(const Json& node);
bool looks_like_validation_error(std::string_view text);
bool same_role_and_name(const Json& a, const Json& b);
bool has_url_scheme(std::string_view text);

// The status word ("ok", "partial", "failed") and the line of an executed action.
std::pair<std::string, std::string> describe_action_outcome(std::string_view action_kind, std::string_view detail,
                                                            std::string_view delivery_status);
// The same with the line's message made beside it.
std::pair<std::string, ExplorationText> describe_action_outcome_text(std::string_view action_kind, std::string_view detail,
                                                                    std::string_view delivery_status);

}  // namespace qorva::exploration
