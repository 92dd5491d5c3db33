// A progress report of the agent or a local driver: checked, applied to the
// live view (published every time, logged as an event unless it repeats),
// kept on the session and stage rows; a "waiting-user" report also leaves a
// screenshot of what the user has to act on.
#pragma once

#include <chrono>

#include "services/exploration/live/views.hpp"
#include "services/exploration/bridge/bridge_access.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"
#include "services/exploration/live/progress.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

inline constexpr std::chrono::seconds kWaitingUserShotLimit{15};

StageProgress stage_progress_from_input(const BridgeProgressInput& input);
std::string serialize_stage_progress(const StageProgress& progress);

// Throws ApiError (access, 409 "exploration.progressStageMismatch", the 400 checks).
ExplorationStateView apply_bridge_progress(const AppState& state, const BridgeAccess& access,
                                           const BridgeProgressInput& input,
                                           std::chrono::milliseconds shot_limit = kWaitingUserShotLimit);

}  // namespace qorva::exploration
