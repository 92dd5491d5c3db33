// Controls that act on the running stage from outside the run: the pause
// (the stage halts at the agent's next page action) and the stop of an
// automatic exploration (the stage is cancelled, its artefacts kept).
#pragma once

#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// POST "/explore/session/stage/pause"; throws 409 "exploration.sessionEnded",
// "exploration.pauseUnavailable" or "exploration.notFound".
ExplorationStateView pause_staged_exploration(const AppState& state);
// Marks the working view's active stage cancelled; never fails.
void stop_staged_exploration(const AppState& state, ExplorationStateView& working);

}  // namespace qorva::exploration
