#include "services/exploration/batch/worker.hpp"

#include "services/exploration/batch/registry.hpp"

namespace qorva::exploration {

void spawn_exploration_batch_worker(const AppState&, std::shared_ptr<ExplorationBatchRegistry>, const std::string&) {
    // The run loop is not in place yet: a registered batch stays queued.
}

}  // namespace qorva::exploration
