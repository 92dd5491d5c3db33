// One page or screen action of the live session, carried out at most once
// per request id: answered from memory or the ledger when known, otherwise
// recorded as an intent step and a ledger row before the runner is asked to
// act, then settled, classified and stored with its evidence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "services/exploration/actions/action_records.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct SessionBridge;

// The caller holds the bridge's action permit. Throws ApiError.
ActOutput execute_bridge_action(const AppState& state, std::int64_t session_id,
                                const std::shared_ptr<SessionBridge>& bridge, const ActRequest& request);

std::string screenshot_sequence_name(std::int64_t counter, std::int64_t n);

}  // namespace qorva::exploration
