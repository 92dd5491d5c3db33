#include "services/exploration/live/bridge_pause.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/live/status_texts.hpp"

namespace qorva::exploration {
namespace {

// The stage the live view shows for the session, when its status is `status`
// (any status without one).
std::optional<ExplorationStage> live_stage_in(ExplorationService& service, std::int64_t session_id,
                                              std::optional<std::string_view> status = std::nullopt) {
    std::optional<ExplorationStage> found;
    service.read_state([&](const ExplorationServiceState& live) {
        const auto& view = live.view;
        if (view.session_id != session_id || !view.stage) return;
        if (status && view.stage_status != std::optional<std::string>(*status)) return;
        const auto stage = stage_from_text(*view.stage);
        if (stage && *stage != ExplorationStage::Completed) found = stage;
    });
    return found;
}

void move_row_quietly(const AppState& state, std::int64_t session_id, ExplorationStage stage, StageStatus target) {
    try {
        transition_stage_status(state, session_id, stage, target);
    } catch (const std::exception&) {
        // A row the run has moved on meanwhile keeps its own status; the view follows the run's next report.
    }
}

void save_quietly(const AppState& state, const ExplorationStateView& view) {
    try {
        save_exploration_session(state, view);
    } catch (const std::exception&) {
        // The live view is published all the same; the row catches up on the next save.
    }
}

}  // namespace

void mark_session_bridge_paused(const BridgeRegistry& registry, std::int64_t session_id) {
    if (const auto bridge = registry.find(session_id)) bridge->paused.store(true);
}

bool session_bridge_paused(const BridgeRegistry& registry, std::int64_t session_id) {
    const auto bridge = registry.find(session_id);
    return bridge && bridge->paused.load();
}

void halt_stage_at_pause(const AppState& state, std::int64_t session_id) {
    auto& service = exploration_service(state);
    const auto stage = live_stage_in(service, session_id, "running");
    if (!stage) return;
    move_row_quietly(state, session_id, *stage, StageStatus::Paused);
    const std::string stage_name(to_text(*stage));
    const auto halted = service.change_state_if([&](ExplorationServiceState& live) {
        auto& view = live.view;
        if (view.session_id != session_id || view.stage != std::optional<std::string>(stage_name) ||
            view.stage_status != std::optional<std::string>("running")) {
            return false;
        }
        const auto now = utc_now_text();
        view.stage_status = "paused";
        view.stage_message = fixed_exploration_text("userPaused");
        view.stage_detail.reset();
        view.stage_updated_at = now;
        view.last_step = fixed_exploration_text("pausedForIntervention");
        view.updated_at = now;
        return true;
    });
    if (!halted) return;
    save_quietly(state, *halted);
    service.record_exploration_event("stage", "paused", fixed_exploration_text("userPaused"));
}

void refuse_paused_action(const AppState& state, std::int64_t session_id) {
    halt_stage_at_pause(state, session_id);
    throw conflict("exploration.paused");
}

bool continue_running_agent(const AppState& state, std::int64_t session_id) {
    auto& service = exploration_service(state);
    const auto bridge = service.bridges().find(session_id);
    if (!bridge) return false;
    bridge->paused.store(false);
    // The row decides, not the view: the agent's own progress reports may
    // have shown the stage running again while its row stayed halted.
    const auto stage = live_stage_in(service, session_id);
    if (stage) {
        try {
            const auto row = load_stage(state, session_id, *stage);
            if (row && (row->status == StageStatus::Paused || row->status == StageStatus::WaitingUser)) {
                move_row_quietly(state, session_id, *stage, StageStatus::Running);
            }
        } catch (const std::exception&) {
            // A row that cannot be read keeps its status; the agent acts again all the same.
        }
    }
    const auto view = service.change_state([&](ExplorationServiceState& live) {
        auto& view = live.view;
        if (view.session_id != session_id) return;
        const auto now = utc_now_text();
        if (view.stage_status == std::optional<std::string>("paused") ||
            view.stage_status == std::optional<std::string>("waiting-user")) {
            view.stage_status = "running";
            view.stage_message = fixed_exploration_text("continuing");
            view.stage_updated_at = now;
        }
        clear_view_errors(view);
        view.last_step = fixed_exploration_text("continuing");
        view.updated_at = now;
    });
    save_quietly(state, view);
    service.record_exploration_event("stage", "running", fixed_exploration_text("continuing"));
    return true;
}

}  // namespace qorva::exploration
