// Pause, resume and cancel of a batch, called by the WebSocket commands.
// Pause and cancel leave a request for the worker and stop the batch's own
// live session so that the worker's wait ends; resume sets the batch
// running again and starts a worker.
#pragma once

#include <optional>
#include <string>

#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// 404 "exploration.batchNotFound", 409 "exploration.batchNotActive".
ExplorationBatchView pause_exploration_batch(const AppState& state, const std::string& batch_id);
// 400 "exploration.batchResumeModeInvalid" (checked first), 404
// "exploration.batchNotFound", 409 "exploration.batchNotPaused", and the
// errors of the notes analysis when the notes are not blank.
ExplorationBatchView resume_exploration_batch(const AppState& state, const std::string& batch_id,
                                              const std::string& mode, const std::optional<std::string>& notes);
// 404 "exploration.batchNotFound", 409 "exploration.batchNotActive".
ExplorationBatchView cancel_exploration_batch(const AppState& state, const std::string& batch_id);

}  // namespace qorva::exploration
