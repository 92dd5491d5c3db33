// The task of one exploration session: it owns the session's runner from
// start to close, runs the controlled session, records a failure, and
// detaches itself from the live state. It runs on a thread of its own and
// is reached only through the run handles the live state keeps.
#pragma once

#include <optional>

#include "services/exploration/live/views.hpp"
#include "core/app_state.hpp"
#include "services/exploration/runs/run_handles.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/exploration/start/start.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {

struct SessionTaskInput {
    ExplorationStateView view;
    AppState state;
    ExplorationStartPlan plan;
    std::optional<ContinueCommand> request;
    ExplorationRunHandles handles;
    RunnerTimeouts timeouts;
};

// The event title of a failed run, by its error code.
std::string_view exploration_failure_title(std::string_view code);

void run_exploration_session(SessionTaskInput input);
// Starts run_exploration_session as a background task; shut-down cancels
// its token and waits for it.
void spawn_exploration_session(SessionTaskInput input);

}  // namespace qorva::exploration
