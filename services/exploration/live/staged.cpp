/*
 * Runs the current stage of the live exploration again. The order is fixed: check a snapshot,
 * reset the stored stage rows, mark the live view ready, then send the command. A failed check or
 * reset throws before the view is marked or a command is sent.
 */
#include "services/exploration/live/staged.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {

ExplorationStateView prepare_stage_retry(const AppState& state, ExplorationStage stage) {
    auto& service = exploration_service(state);
    const ExplorationStateView snapshot = service.exploration_state_snapshot();
    if (!snapshot.session_id) throw conflict("exploration.notFound");
    if (snapshot.stage_status == std::optional<std::string>("running")) throw conflict("exploration.stageRunning");
    const std::int64_t session_id = *snapshot.session_id;
    ensure_stage(state, session_id, stage);
    // Retrying UiDraft or UiImplementation also resets the stages after it, while HelpDocument and
    // AgentLoop reset only themselves. Completed resets nothing.
    switch (stage) {
    case ExplorationStage::UiDraft:
        reset_stage(state, session_id, stage);
        reset_following_stages(state, session_id, stage);
        break;
    case ExplorationStage::UiImplementation:
        reset_stage_for_retry(state, session_id, stage);
        reset_following_stages(state, session_id, stage);
        break;
    case ExplorationStage::HelpDocument:
        reset_stage(state, session_id, stage);
        break;
    case ExplorationStage::AgentLoop:
        reset_stage_for_retry(state, session_id, stage);
        break;
    case ExplorationStage::Completed:
        break;
    }
    service.record_exploration_event("stage", "started", "准备重试" + std::string(stage_label(stage)));
    // Taken anew, because the first snapshot is a copy from before the resets and the event.
    return service.exploration_state_snapshot();
}

ExplorationStateView retry_exploration_stage(const AppState& state) {
    auto& service = exploration_service(state);
    const ExplorationStateView snapshot = service.exploration_state_snapshot();
    const auto stage = snapshot.stage ? stage_from_text(*snapshot.stage) : std::nullopt;
    // A stage text that stage_from_text does not know ends here too, just like a missing stage.
    if (!stage) throw conflict("exploration.stageMissing");
    if (*stage == ExplorationStage::Completed) throw conflict("exploration.stageCompleted");
    prepare_stage_retry(state, *stage);
    service.change_state([](ExplorationServiceState& live) {
        auto& view = live.view;
        view.status = "ready";
        clear_view_errors(view);
        view.last_step = fixed_exploration_text("restartingStage");
        view.updated_at = utc_now_text();
    });
    // UiDraft is run by starting the workflow command; a later stage is named in the continue
    // command.
    if (*stage == ExplorationStage::UiDraft) {
        service.send_exploration_command(RunWorkflowCommand{});
    } else {
        service.send_exploration_command(ContinueCommand{"", false, *stage});
    }
    return service.exploration_state_snapshot();
}

}  // namespace qorva::exploration
