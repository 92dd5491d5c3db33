// The interface's commands to the running session task: manual recording
// on and off, the automatic exploration, and the one-button toggle. They
// queue a command and answer without waiting for it to be carried out.
#pragma once

#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// POST "/explore/session/recording"; 409 "exploration.autoOnly" or "exploration.notReady".
ExplorationStateView set_exploration_recording(const AppState& state, bool recording);
// POST "/explore/session/auto": continues a halted stage, resumes an ended
// one, else starts the agent loop.
ExplorationStateView start_auto_exploration(const AppState& state);
// POST "/explore/session/toggle": recording on when ready, off while exploring.
ExplorationStateView toggle_exploration_session(const AppState& state);

}  // namespace qorva::exploration
