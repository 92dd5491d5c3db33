#include "services/exploration/batch/service.hpp"

#include "core/app_state.hpp"
#include "services/exploration/batch/batch_start.hpp"
#include "services/exploration/batch/controls.hpp"
#include "services/exploration/batch/registry.hpp"

namespace qorva::exploration {
namespace {

// A state without the registry is a wiring fault, answered before the
// command's own checks.
void installed_registry(const AppState& state) { exploration_batch_registry(state); }

}  // namespace

std::optional<ExplorationBatchView> active_exploration_batch_view(const AppState& state) {
    const auto registry = find_feature_state<ExplorationBatchRegistry>(state);
    if (!registry) return std::nullopt;
    auto batch = get_active_exploration_batch(*registry);
    if (!batch) return std::nullopt;
    return localize_exploration_batch_view(*batch);
}

ExplorationBatchView start_exploration_batch_view(const AppState& state, const ExplorationBatchStart& command) {
    installed_registry(state);
    return localize_exploration_batch_view(start_exploration_batch(state, command));
}

ExplorationBatchView pause_exploration_batch_view(const AppState& state, const std::string& batch_id) {
    installed_registry(state);
    return localize_exploration_batch_view(pause_exploration_batch(state, batch_id));
}

ExplorationBatchView resume_exploration_batch_view(const AppState& state, const std::string& batch_id,
                                                   const std::string& mode, const std::optional<std::string>& notes) {
    installed_registry(state);
    return localize_exploration_batch_view(resume_exploration_batch(state, batch_id, mode, notes));
}

ExplorationBatchView cancel_exploration_batch_view(const AppState& state, const std::string& batch_id) {
    installed_registry(state);
    return localize_exploration_batch_view(cancel_exploration_batch(state, batch_id));
}

}  // namespace qorva::exploration
