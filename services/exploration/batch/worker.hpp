// The worker of one exploration batch: a detached thread that explores the
// batch's items one after another until the batch completes, pauses, is
// cancelled or is aborted. At most one worker runs per batch.
#pragma once

#include <memory>
#include <string>

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class ExplorationBatchRegistry;

// Starts the worker and returns at once; the caller keeps no handle.
void spawn_exploration_batch_worker(const AppState& state, std::shared_ptr<ExplorationBatchRegistry> registry,
                                    const std::string& batch_id);

}  // namespace qorva::exploration
