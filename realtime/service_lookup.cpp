// The realtime services as the application state holds them. Start-up installs
// every one; a state without one is a wiring fault, answered "internal.error".
#include "realtime/services.hpp"

#include "server/app_state.hpp"
#include "server/error.hpp"

namespace qorva::realtime {

OutlineService& outline_service_of(const AppState& state) {
    // The outline jobs are installed at start-up; a state without them is a wiring fault.
    if (!state.outline_jobs) throw internal_error_from("outline jobs not installed");
    return *state.outline_jobs;
}
ChapterBatchService& chapter_batch_service_of(const AppState& state) {
    // Start-up always installs the chapter batches; a state without them is a wiring fault.
    if (!state.chapter_batches) throw internal_error_from("chapter batch service not installed");
    return *state.chapter_batches;
}
ExplorationStateService& exploration_state_service_of(const AppState& state) {
    // The live state is assembled at start-up; a state without it is a wiring fault.
    if (!state.exploration_state) throw internal_error_from("exploration state not installed");
    return *state.exploration_state;
}
ExplorationBatchService& exploration_batch_service_of(const AppState& state) {
    // Start-up always installs the exploration batches; a state without them is a wiring fault.
    if (!state.exploration_batches) throw internal_error_from("exploration batch service not installed");
    return *state.exploration_batches;
}
DirectWriteService& direct_write_service_of(const AppState& state) {
    // Start-up always installs the direct-write service; a state without it is a wiring fault.
    if (!state.direct_writes) throw internal_error_from("direct write service not installed");
    return *state.direct_writes;
}

}  // namespace qorva::realtime
