// The exploration batch service the WebSocket commands reach: every batch
// that leaves it is the localised copy.
#pragma once

#include <memory>

#include "realtime/services.hpp"

namespace qorva::exploration {

class ExplorationBatchRegistry;

std::shared_ptr<realtime::ExplorationBatchService> make_exploration_batch_service(
    std::shared_ptr<ExplorationBatchRegistry> registry);

}  // namespace qorva::exploration
