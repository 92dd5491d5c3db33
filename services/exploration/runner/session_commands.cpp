/*
 * Turns requests to record, toggle or explore automatically into commands for the exploration
 * service. Each function first checks a snapshot of the live state and throws a conflict when the
 * request does not fit it. An automatic start tries three ways in order: continue a halted stage,
 * resume an ended one, or reset the stored stages and begin afresh. The view returned is read
 * after the command was sent.
 */
#include "services/exploration/runner/session_commands.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/live/bridge_pause.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

// An absent status equals none of these, so a session without a stage status counts as not ended.
bool stage_ended(const std::optional<std::string>& stage_status) {
    return stage_status == std::optional<std::string>("failed") || stage_status == std::optional<std::string>("partial") ||
           stage_status == std::optional<std::string>("cancelled") ||
           stage_status == std::optional<std::string>("interrupted");
}

}  // namespace

ExplorationStateView set_exploration_recording(const AppState& state, bool recording) {
    auto& service = exploration_service(state);
    // Only switching on is refused in auto mode; switching off goes on to the command in any mode.
    if (recording && service.exploration_state_snapshot().mode == std::optional<std::string>("auto")) {
        throw conflict("exploration.autoOnly");
    }
    service.send_exploration_command(SetRecordingCommand{recording});
    return current_exploration_view(state);
}

ExplorationStateView toggle_exploration_session(const AppState& state) {
    auto& service = exploration_service(state);
    const auto status = service.exploration_state_snapshot().status;
    if (status != "ready" && status != "exploring") throw conflict("exploration.notReady");
    // The status picks the direction: "ready" sends true and "exploring" sends false.
    service.send_exploration_command(SetRecordingCommand{status == "ready"});
    return current_exploration_view(state);
}

ExplorationStateView start_auto_exploration(const AppState& state) {
    auto& service = exploration_service(state);
    const auto snapshot = service.exploration_state_snapshot();
    if (snapshot.mode == std::optional<std::string>("recording")) throw conflict("exploration.manualOnly");
    const bool ended = stage_ended(snapshot.stage_status);
    // While exploring, a start is accepted only if the stage has ended or waits for the user;
    // "exploring" with a "running" stage and waiting_user false is a conflict.
    const bool may_run = snapshot.status == "ready" || (snapshot.status == "exploring" && (ended || snapshot.waiting_user));
    if (!may_run) throw conflict("exploration.notReady");
    // Stays empty for any other stage, such as "ui-draft", which is then neither continued nor
    // resumed below but leads to a fresh start.
    std::optional<ExplorationStage> auto_stage;
    if (snapshot.stage == std::optional<std::string>("ui-implementation")) auto_stage = ExplorationStage::UiImplementation;
    if (snapshot.stage == std::optional<std::string>("agent-loop")) auto_stage = ExplorationStage::AgentLoop;

    const bool halted = snapshot.stage_status == std::optional<std::string>("waiting-user") ||
                        snapshot.stage_status == std::optional<std::string>("paused");
    if (!ended && auto_stage && halted) {
        // The continue command is sent only when there is no session id or this call returns
        // false, so a halted stage is not continued twice.
        if (snapshot.session_id && continue_running_agent(state, *snapshot.session_id)) {
            return service.exploration_state_snapshot();
        }
        service.send_exploration_command(ContinueCommand{});
        return service.exploration_state_snapshot();
    }
    // An ended stage with nothing stored for it cannot be resumed and falls through to the fresh
    // start.
    if (ended && auto_stage && snapshot.session_id && load_stage(state, *snapshot.session_id, *auto_stage)) {
        return resume_exploration(state, "", true);
    }
    if (snapshot.session_id) {
        for (const auto stage : {ExplorationStage::UiDraft, ExplorationStage::UiImplementation, ExplorationStage::HelpDocument,
                                 ExplorationStage::AgentLoop}) {
            if (load_stage(state, *snapshot.session_id, stage)) reset_stage(state, *snapshot.session_id, stage);
        }
    }
    // One call replaces the stage fields and clears the counters, waiting reason and errors, so
    // nothing of an earlier run shows beside the new "running" stage. The view's status is left as
    // it was.
    service.change_state([](ExplorationServiceState& live) {
        auto& view = live.view;
        view.workflow = "agent-loop";
        view.mode = "auto";
        view.stage = "agent-loop";
        view.stage_status = "running";
        view.stage_message = fixed_exploration_text("startingAgentLoop");
        view.stage_detail = fixed_exploration_text("agentLoopHint");
        view.implementation_status = "pending";
        view.stage_elapsed_seconds = 0;
        view.waiting_user = false;
        view.updated_at = utc_now_text();
        view.stage_step_index.reset();
        view.stage_step_total.reset();
        view.completed_scenarios.reset();
        view.total_scenarios.reset();
        view.current_scenario.reset();
        view.waiting_reason.reset();
        view.last_error.reset();
        view.last_error_code.reset();
        view.last_error_detail.reset();
        view.last_error_provider.reset();
        view.last_error_model.reset();
    });
    // The snapshot is taken after the change, so the session is saved with auto mode and the new
    // stage before the workflow command goes out.
    save_exploration_session(state, service.exploration_state_snapshot());
    service.send_exploration_command(RunWorkflowCommand{});
    return service.exploration_state_snapshot();
}

}  // namespace qorva::exploration
