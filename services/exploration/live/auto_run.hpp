// The automatic exploration of a session: one agent-loop run under its own
// stop switch, and the report of how it ended on the live view, the stage
// row and the event log. The agent loop and the orchestrator's stop of a
// staged run are reached through the two narrow callbacks below.
#pragma once

#include <functional>
#include <optional>

#include "services/exploration/live/views.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "realtime/localized_message.hpp"
#include "services/exploration/runs/stage.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct AutoRunCollaborators {
    // Runs the agent loop on the working view under `token`; returns the
    // final status of its stage or throws ApiError (a model billing failure
    // as ModelBillingRequiredError with its provider and model).
    std::function<StageStatus(ExplorationStateView& working, const CancellationToken& token)> run_agent_loop;
    // The orchestrator's stop of the session's staged run: the stage row and
    // the working view are marked cancelled, so the view published after the
    // stop does not still show the stage running.
    std::function<void(ExplorationStateView& working)> stop_staged_exploration;
    // The words of a failure of the device itself (it went away, the app
    // left the front), when the run's failure is one: the run ends with
    // them, in the interface's language, rather than with what the agent
    // could not finish without the device.
    std::function<std::optional<LocalizedMessage>(const ApiError& failure)> device_failure_words;
};

// Never fails: errors of its own steps are dropped.
void run_auto_exploration(const AppState& state, ExplorationStateView& working, const CancellationToken& session_token,
                          const AutoRunCollaborators& collaborators);

// Whether an automatic run is attached to the live session right now.
bool is_auto_exploration_running(const AppState& state);

// The stop request: cancels the token of the automatic run; 409
// "exploration.autoNotRunning" when no automatic run was ever started.
void stop_auto_exploration(const AppState& state);

}  // namespace qorva::exploration
