// Running the current stage of the live staged exploration again.
#pragma once

#include "services/exploration/live/views.hpp"
#include "services/exploration/runs/stage.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// The body of POST "/explore/session/stage/retry": checks the live view,
// resets the stage rows, marks the view ready, sends the command that runs
// the stage again and answers the live view. Throws ApiError.
ExplorationStateView retry_exploration_stage(const AppState& state);
// The row work of a retry; returns a localised copy of the live view.
ExplorationStateView prepare_stage_retry(const AppState& state, ExplorationStage stage);

}  // namespace qorva::exploration
