// The agent's verdict on an earlier action: written onto its intent step,
// its ledger row, the live event list and the results the bridge remembers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct VerifyInput {
    std::int64_t sequence = 0;
    std::string assertion_status;  // the verdict as given
    std::optional<std::string> observed_outcome;
    std::optional<std::string> failure_kind;
    std::optional<std::string> scenario_decision;
};

// The verify body: object (with the older names) or array form. Throws JsonShapeError.
VerifyInput read_verify_input(const Json& body);
Json verify_input_json_schema();
// "passed", "failed" and "not_evaluated" as given; anything else "inconclusive".
std::string canonical_assertion_status(std::string_view verdict);

// Updates the bridge's remembered results of this sequence (when the
// session has a live bridge): the canonical status and the given decision.
using CompletedActionsUpdate =
    std::function<void(std::int64_t sequence, const std::string& assertion, const std::optional<std::string>& decision)>;

// 400 "exploration.verificationInvalid", ".scenarioDecisionInvalid",
// 404 "exploration.intentMissing".
void verify_intent_step(const AppState& state, std::int64_t session_id, const VerifyInput& input,
                        const CompletedActionsUpdate& update_completed = {});

}  // namespace qorva::exploration
