#include "services/exploration/batch/service.hpp"

#include "services/exploration/batch/batch_start.hpp"
#include "services/exploration/batch/controls.hpp"
#include "services/exploration/batch/registry.hpp"

namespace qorva::exploration {
namespace {

class BatchService final : public realtime::ExplorationBatchService {
public:
    explicit BatchService(std::shared_ptr<ExplorationBatchRegistry> registry) : registry_(std::move(registry)) {}

    std::optional<ExplorationBatchView> get_exploration_batch() override {
        auto batch = get_active_exploration_batch(*registry_);
        if (!batch) return std::nullopt;
        return localize_exploration_batch_view(*batch);
    }
    ExplorationBatchView start_exploration_batch(const AppState& state, const ExplorationBatchStart& command) override {
        return localize_exploration_batch_view(exploration::start_exploration_batch(state, command));
    }
    ExplorationBatchView pause_exploration_batch(const AppState& state, const std::string& batch_id) override {
        return localize_exploration_batch_view(exploration::pause_exploration_batch(state, batch_id));
    }
    ExplorationBatchView resume_exploration_batch(const AppState& state, const std::string& batch_id,
                                                  const std::string& mode,
                                                  const std::optional<std::string>& notes) override {
        return localize_exploration_batch_view(exploration::resume_exploration_batch(state, batch_id, mode, notes));
    }
    ExplorationBatchView cancel_exploration_batch(const AppState& state, const std::string& batch_id) override {
        return localize_exploration_batch_view(exploration::cancel_exploration_batch(state, batch_id));
    }

private:
    std::shared_ptr<ExplorationBatchRegistry> registry_;
};

}  // namespace

std::shared_ptr<realtime::ExplorationBatchService> make_exploration_batch_service(
    std::shared_ptr<ExplorationBatchRegistry> registry) {
    return std::make_shared<BatchService>(std::move(registry));
}

}  // namespace qorva::exploration
