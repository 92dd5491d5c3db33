// The exploration batch operations as a client sees them: every batch that
// leaves here is the localised copy. Each throws ApiError.
#pragma once

#include <optional>
#include <string>

#include "services/exploration/batch/start_command.hpp"
#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// The current batch while it is queued, running or paused; none without a registry.
std::optional<ExplorationBatchView> active_exploration_batch_view(const AppState& state);
ExplorationBatchView start_exploration_batch_view(const AppState& state, const ExplorationBatchStart& command);
ExplorationBatchView pause_exploration_batch_view(const AppState& state, const std::string& batch_id);
ExplorationBatchView resume_exploration_batch_view(const AppState& state, const std::string& batch_id,
                                                   const std::string& mode, const std::optional<std::string>& notes);
// Ends the live exploration session only when it is the session of the
// batch's current item, as pause does: another user's session is left alone.
ExplorationBatchView cancel_exploration_batch_view(const AppState& state, const std::string& batch_id);

}  // namespace qorva::exploration
