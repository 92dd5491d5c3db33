// The stretch of a session between the runner's start and its close: the
// browser or device opened on the product, the session marked ready, the
// first automatic exploration, then the command loop serving the page
// toolbar (read every 700 ms) and the command channel until the session is
// stopped, cancelled or fails.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "services/exploration/views.hpp"
#include "core/tasks.hpp"
#include "services/exploration/run_handles.hpp"
#include "services/exploration/start.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct SharedRunner;

inline constexpr std::chrono::milliseconds kToolbarPollInterval{700};

// Returns when the user stops the session, the token is cancelled or the
// channel closes; throws the first ApiError otherwise. Never sets a failure
// status itself.
void run_controlled_session(const std::optional<ContinueCommand>& request, const std::shared_ptr<SharedRunner>& runner,
                            const ExplorationStartPlan& plan, const AppState& state, ExplorationStateView& view,
                            const CancellationToken& token, CommandReceiver& commands);

// The agent loop as the automatic exploration runs it: the session's plan,
// the extra notes of a continue request, the working view, the runner and
// the run's token; the stage's final status or an ApiError. Installed once
// at start-up (the loop lives in a library that builds on this one).
using AgentLoopLauncher =
    std::function<StageStatus(const AppState& state, const ExplorationStartPlan& plan,
                              const std::optional<std::string>& extra_notes, ExplorationStateView& working,
                              const std::shared_ptr<SharedRunner>& runner, const CancellationToken& token)>;
void install_agent_loop_launcher(AgentLoopLauncher launcher);

// One automatic exploration of the session through the installed agent loop
// (without one the run reports that as its failure).
void run_session_auto_exploration(const std::optional<ContinueCommand>& request, const AppState& state,
                                  const ExplorationStartPlan& plan, ExplorationStateView& view,
                                  const std::shared_ptr<SharedRunner>& runner, const CancellationToken& token);

}  // namespace qorva::exploration
