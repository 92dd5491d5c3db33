/*
 * Pauses or cancels the current stage of an exploration through the live state that the run also
 * uses. A pause checks a snapshot, marks the session's bridge, polls until the stage reports a
 * halt, then stamps the live view and saves it. A stop starts from the caller's working view
 * instead: it cancels the stored stage row first and then writes the same result into the working
 * view and the live one.
 */
#include "services/exploration/runner/staged_controls.hpp"

#include <thread>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/live/bridge_pause.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

bool is_final(const std::string& status) {
    return status == "failed" || status == "interrupted" || status == "completed" || status == "cancelled";
}

// A stage without a status compares unequal to both values, so it counts as not halted.
bool is_halted(const std::optional<std::string>& stage_status) {
    return stage_status == std::optional<std::string>("paused") || stage_status == std::optional<std::string>("waiting-user");
}

// A failed save is dropped, so the pause is still reported to the caller from the live state.
void save_quietly(const AppState& state, const ExplorationStateView& view) {
    try {
        save_exploration_session(state, view);
    } catch (const std::exception&) {
    }
}

}  // namespace

ExplorationStateView pause_staged_exploration(const AppState& state) {
    auto& service = exploration_service(state);
    const auto snapshot = service.exploration_state_snapshot();
    if (is_final(snapshot.status)) throw conflict("exploration.sessionEnded");
    const bool pausable_stage = snapshot.stage == std::optional<std::string>("agent-loop") ||
                                snapshot.stage == std::optional<std::string>("ui-implementation");
    if (!pausable_stage) throw conflict("exploration.pauseUnavailable");
    // A stage that is already halted skips the marking and the wait; a second pause only renews
    // the step text and the time.
    if (!is_halted(snapshot.stage_status)) {
        if (snapshot.stage_status != std::optional<std::string>("running")) throw conflict("exploration.pauseUnavailable");
        if (!snapshot.session_id) throw conflict("exploration.notFound");
        // The agent's next page action is refused and halts the stage; without
        // a running agent there is no bridge to mark and the wait runs out.
        mark_session_bridge_paused(service.bridges(), *snapshot.session_id);
        // Waits at most 80 × 25 ms, about two seconds, in the calling thread. When the time runs
        // out no error is thrown, and the returned view carries whatever stage status the live
        // state has by then.
        for (int check = 0; check < 80; ++check) {
            if (is_halted(service.exploration_state_snapshot().stage_status)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    service.change_state([](ExplorationServiceState& live) {
        live.view.last_step = fixed_exploration_text("pausedForIntervention");
        live.view.updated_at = utc_now_text();
    });
    // A new snapshot is needed because the first one predates both the halt and the change just
    // made.
    const auto paused = service.exploration_state_snapshot();
    save_quietly(state, paused);
    return paused;
}

void stop_staged_exploration(const AppState& state, ExplorationStateView& working) {
    if (!working.session_id || !working.stage) return;
    const auto stage = stage_from_text(*working.stage);
    if (!stage || *stage == ExplorationStage::Completed) return;
    std::optional<ExplorationStageRecord> row;
    try {
        row = load_stage(state, *working.session_id, *stage);
    } catch (const std::exception&) {
        return;
    }
    // A missing or finished row ends the stop here, so neither view is changed and a finished
    // stage keeps its result.
    if (!row || is_finished(row->status)) return;
    try {
        transition_stage_status(state, *working.session_id, *stage, StageStatus::Cancelled);
    } catch (const std::exception&) {
        // The view still shows the stop; the row keeps what the transition allowed.
    }
    // One function fills both views, so the working copy and the live one show the same texts;
    // only their times may differ slightly.
    const auto apply = [](ExplorationStateView& view) {
        view.stage_status = "cancelled";
        view.stage_message = fixed_exploration_text("autoStoppedShort");
        view.stage_detail = fixed_exploration_text("stageArtifactsPreserved");
        view.stage_updated_at = utc_now_text();
        view.last_step = fixed_exploration_text("autoStoppedShort");
    };
    apply(working);
    const auto session_id = working.session_id;
    const auto stage_name = working.stage;
    exploration_service(state).change_state([&](ExplorationServiceState& live) {
        // The live view may by now belong to another session or stage, which must not be shown as
        // cancelled.
        if (live.view.session_id == session_id && live.view.stage == stage_name) apply(live.view);
        live.view.updated_at = utc_now_text();
    });
}

}  // namespace qorva::exploration
