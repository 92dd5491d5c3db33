// The agent loop as the automatic exploration runs it: the session's plan,
// the extra notes of a continue request, the working view, the runner and
// the run's token; the stage's final status or an ApiError. The loop lives in
// a library that builds on the session's, so start-up hands it to the
// exploration service, which the session asks for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/exploration/runs/stage.hpp"

namespace qorva {
struct AppState;
struct ExplorationStateView;
class CancellationToken;
}  // namespace qorva

namespace qorva::exploration {

struct ExplorationStartPlan;
struct SharedRunner;

using AgentLoopLauncher =
    std::function<StageStatus(const AppState& state, const ExplorationStartPlan& plan,
                              const std::optional<std::string>& extra_notes, ExplorationStateView& working,
                              const std::shared_ptr<SharedRunner>& runner, const CancellationToken& token)>;

}  // namespace qorva::exploration
