// The single live exploration session's lifecycle: start, the view the
// interface reads, closing a stopped session, stopping, resuming, and the
// end of live sessions at shut-down. Starts and resumes are serialised.
#pragma once

#include <string>
#include <vector>

#include "services/exploration/live/views.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/exploration/start/start.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// Closes a stopped session, checks the start, creates the row and the live
// view ("launching") and spawns the session task; answers at once.
ExplorationStateView start_exploration_session(const AppState& state, const StartExplorationInput& input,
                                               const std::vector<std::string>& start_messages = {},
                                               RunnerTimeouts timeouts = {});
// The live view, its implementationStatus taken from the session's stage rows.
ExplorationStateView current_exploration_view(const AppState& state);

bool is_stopped_session_closable(const ExplorationStateView& view);
// 409 "exploration.busy" for a working session; waits up to 30 s for the
// closed session's task, else 409 "exploration.stopTimeout".
void close_exploration_session(const AppState& state);
// The plan id a start request asks for, checked; the start's own otherwise.
std::string choose_plan_id(const AppState& state, const std::optional<std::string>& requested, std::int64_t product_id);

// POST "/explore/session/stop": the session is cancelled, its row saved.
ExplorationStateView stop_exploration_session(const AppState& state);
// POST "/explore/session/auto/stop".
ExplorationStateView request_auto_exploration_stop(const AppState& state);
// Continues the session in place or, after a restart, rebuilds it.
ExplorationStateView resume_exploration(const AppState& state, const std::string& notes, bool restart_case,
                                        RunnerTimeouts timeouts = {});

// Cancels the live session's run and waits (bounded) for its task to close
// its runner; called once when the server shuts down.
void shutdown_exploration_sessions(const AppState& state);

}  // namespace qorva::exploration
