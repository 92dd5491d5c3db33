// The action ledger: one exploration_action row per session and request id,
// the record that keeps a request from ever being dispatched twice, across
// repeats, concurrent callers and restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/exploration_action.hpp"
#include "services/exploration/live/repository.hpp"  // find_action_ledger_entry

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct ActRequest;

// Inserts the request's row "accepted". Only the execution whose own insert
// succeeded may go on: a row another execution wrote first, whatever its
// status, is 409 "exploration.actionUncertain".
db::ExplorationActionRow begin_action_ledger_entry(const AppState& state, std::int64_t session_id,
                                                   const ActRequest& request, std::int64_t step_id,
                                                   std::int64_t sequence, const std::string& before_signature);

void mark_action_dispatched(const AppState& state, std::int64_t row_id);

}  // namespace qorva::exploration
