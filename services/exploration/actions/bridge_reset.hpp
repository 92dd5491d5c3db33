// Brings the live session back to its start address and replays the
// scenario's shared setup steps, each as a recorded intent step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/exploration/bridge/bridge_access.hpp"
#include "services/exploration/ir/records.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct SharedRunner;

// Goes to the bridge's start address, or to `base_url` when it has none
// (400 "exploration.navigationUnsupportedScheme" for a script, data or file
// address, before anything is sent). Throws ApiError; 409
// "exploration.setupFailed" when a setup step fails (the steps after it are
// neither recorded nor sent).
void reset_bridge_session(const AppState& state, std::int64_t session_id, const std::string& base_url,
                          const std::vector<IrStep>& setup, const std::string& scenario_id);

// The agent's reset: the caller's access, then the same rule as a "navigate"
// action for the address to return to (no scripts, data, local files or
// other origins), then the reset itself. Throws ApiError.
void reset_agent_session(const AppState& state, const BridgeAccess& access, const std::string& base_url,
                         const std::vector<IrStep>& setup, const std::string& scenario_id);

// Restarts a runner marked unhealthy; the caller holds its lock.
void rebuild_runner_if_unhealthy(SharedRunner& runner);

}  // namespace qorva::exploration
