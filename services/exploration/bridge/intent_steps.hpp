// Intent steps: the exploration_step row every bridge action, reset and
// agent screenshot leaves behind, and the text rules that guard them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct IntentStepInput {
    std::string intent;
    std::string step_kind;
    std::optional<std::string> ir_scenario_id;
    std::optional<std::string> expected_outcome;
    std::optional<std::string> request_id;
    std::optional<std::int32_t> ir_step_index;
    Json metadata = Json::object();
    std::optional<Json> before_page;
    std::optional<Json> after_page;
    std::int64_t session_id = 0;
    std::int64_t node_id = 0;
    std::int64_t duration_ms = 0;
};

struct IntentStepCompletion {
    std::int64_t step_id = 0;
    std::string assertion_status;
    std::optional<std::string> result_text;
    std::optional<Json> after_page;
    Json metadata = Json::object();
    std::int64_t duration_ms = 0;
};

// The step's row id; a request id already used by a live step of the
// session returns that step and writes nothing. The sequence is one past the
// highest of the session's rows, deleted ones included, chosen and written
// in one immediate transaction so two recorders never share it.
std::int64_t record_intent_step(const AppState& state, const IntentStepInput& input);
// 400 "exploration.verificationInvalid", 404 "exploration.stepMissing".
void complete_intent_step(const AppState& state, const IntentStepCompletion& completion);

// 400 "exploration.intentInvalid" unless 1 to 200 characters on one line without code fragments.
void validate_intent_text(std::string_view text);
// 400 "exploration.verificationInvalid" outside passed, failed, partial, inconclusive, not_evaluated.
void validate_assertion_status(std::string_view status);
// 400 "exploration.scenarioDecisionInvalid".
void validate_scenario_decision(std::string_view decision);
std::string intent_step_status(std::string_view verdict);
// The path of the page's "url" when it parses as an absolute URL.
std::optional<std::string> observation_page_path(const Json& page);
std::optional<std::string> normalize_intent_text(std::string_view text);
std::optional<std::string> failure_kind_label(const std::optional<std::string>& kind);
bool is_blocked_outcome(const std::optional<std::string>& failure_kind, const std::optional<std::string>& decision);
// Every member of `source` copied into `target` when both are objects.
void merge_json_objects(Json& target, const Json& source);

}  // namespace qorva::exploration
