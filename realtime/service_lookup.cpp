// The realtime services as the application state holds them. Start-up installs
// every one; a state without one is a wiring fault, answered "internal.error".
#include "realtime/services.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qorva::realtime {
namespace {

template <class Service>
Service& installed(const std::shared_ptr<Service>& service, std::string_view what) {
    if (!service) throw internal_error_from(std::string(what) + " not installed");
    return *service;
}

}  // namespace

OutlineService& outline_service_of(const AppState& state) { return installed(state.outline_jobs, "outline jobs"); }
ChapterBatchService& chapter_batch_service_of(const AppState& state) {
    return installed(state.chapter_batches, "chapter batch service");
}
ExplorationStateService& exploration_state_service_of(const AppState& state) {
    return installed(state.exploration_state, "exploration state");
}
ExplorationBatchService& exploration_batch_service_of(const AppState& state) {
    return installed(state.exploration_batches, "exploration batch service");
}
DirectWriteService& direct_write_service_of(const AppState& state) {
    return installed(state.direct_writes, "direct write service");
}

}  // namespace qorva::realtime
