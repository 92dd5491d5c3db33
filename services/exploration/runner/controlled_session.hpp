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

#include "services/exploration/live/views.hpp"
#include "core/tasks.hpp"
#include "services/exploration/runs/run_handles.hpp"
#include "services/exploration/start/start.hpp"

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

// One automatic exploration of the session through the agent loop the
// exploration service was given at start-up (without one the run reports
// that as its failure).
void run_session_auto_exploration(const std::optional<ContinueCommand>& request, const AppState& state,
                                  const ExplorationStartPlan& plan, ExplorationStateView& view,
                                  const std::shared_ptr<SharedRunner>& runner, const CancellationToken& token);

}  // namespace qorva::exploration
