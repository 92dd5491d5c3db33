#include "services/exploration/live/startup_recovery.hpp"

#include <unordered_set>

#include "core/app_state.hpp"
#include "db/sqlite.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/exploration/ir/script.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/live/retention.hpp"
#include "services/exploration/runs/run_gaps.hpp"
#include "services/exploration/runs/run_state.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

void log_failure(std::string_view event, const ApiError& error) {
    logger("qorva")->warn("{} code={} description={}", event, error.code(), error.message());
}

// Gaps of the interrupted run on its nodes, then an experience file of the
// scenarios that had succeeded. A stage output or script that does not read
// is skipped without a message.
void record_interrupted_run(const AppState& state, const ExplorationStateView& view) {
    if (!view.session_id || !view.product_id || !view.node_id || !view.stage) return;
    const auto stage = stage_from_text(*view.stage);
    if (!stage) return;
    const auto row = find_stage_row(state, *view.session_id, *stage);
    if (!row || !row->output_json) return;
    StageOutput output;
    ExplorationIr script;
    try {
        output = deserialize_stage_output(*row->output_json);
        script = parse_exploration_script(output.ir_yaml);
    } catch (const std::exception&) {
        return;
    }
    record_run_node_gaps(state.data_root, *view.product_id, *view.node_id, *view.session_id, script, output,
                         StageStatus::Interrupted);
    std::unordered_set<std::string> succeeded;
    for (const auto& [id, scenario] : output.scenarios) {
        if (scenario.status == "succeeded") succeeded.insert(id);
    }
    std::vector<std::string> gaps;
    for (const auto& area : script.uncovered_areas) push_unique_text(gaps, area);
    for (const auto& gap : output.remaining_gaps) push_unique_text(gaps, gap.description);
    for (const auto& [id, scenario] : output.scenarios) {
        if (scenario.status == "succeeded") continue;
        for (const auto& gap : scenario.gaps) push_unique_text(gaps, gap.description);
    }
    ExplorationIr kept = script;
    std::erase_if(kept.scenarios, [&](const IrScenario& scenario) { return !succeeded.count(scenario.scenario_id); });
    // Nothing succeeded before the restart: there is no experience to keep.
    if (kept.scenarios.empty()) return;
    save_exploration_experience_file(state.data_root, *view.product_id, *view.node_id, *view.session_id, output.revision,
                                     "interrupted", kept, gaps);
}

bool database_held(const ApiError& error) { return error.code() == "database.busy"; }

// Writes the marks; false while the database is held by another program.
bool write_marks(const AppState& state, const InterruptedExplorations& found) {
    try {
        mark_interrupted_explorations(state, found);
        return true;
    } catch (const ApiError& error) {
        if (database_held(error)) return false;
        log_failure("failed to mark interrupted exploration sessions", error);
        return true;
    }
}

}  // namespace

std::function<bool()> restore_interrupted_exploration(const AppState& state) {
    InterruptedExplorations found;
    try {
        found = find_interrupted_explorations(state);
    } catch (const ApiError& error) {
        log_failure("failed to mark interrupted exploration sessions", error);
        if (!database_held(error)) return {};
        // Not even a read went through (the other program is writing): the
        // sessions are looked for when it lets go, and no view is shown then,
        // as the live state may have moved on by that time.
        return [state] {
            try {
                return write_marks(state, find_interrupted_explorations(state));
            } catch (const ApiError& retry_error) {
                return !database_held(retry_error);
            }
        };
    }
    const bool marked = write_marks(state, found);
    if (!marked) {
        logger("qorva")->warn("marking interrupted exploration sessions deferred: the database is held by another "
                              "program sessions={}",
                              found.sessions.size());
    }
    if (auto& recovered = found.shown) {
        if (recovered->resumable && recovered->view.workflow != std::optional<std::string>("agent-loop")) {
            // A failure here must not keep the interrupted session from being shown.
            try {
                record_interrupted_run(state, recovered->view);
            } catch (const ApiError& error) {
                log_failure("failed to mark interrupted exploration sessions", error);
            }
        }
        try {
            exploration_service(state).install_recovered_view(recovered->view);
        } catch (const ApiError& error) {
            log_failure("failed to mark interrupted exploration sessions", error);
        }
    }
    if (marked) return {};
    return [state, found = std::move(found)] {
        if (!write_marks(state, found)) return false;
        logger("qorva")->info("deferred marking of interrupted exploration sessions done sessions={}",
                              found.sessions.size());
        return true;
    };
}

void spawn_exploration_retention(const AppState& state) {
    post_background(state, [state] {
        // A clean-up that can wait for the next start: beside another
        // program's hold it gives up at once. In a rollback journal a write
        // that waits for another program's reader keeps this process's own
        // reads out meanwhile, so a long wait here would stall every list.
        const db::ShortWaitScope no_waiting;
        exploration_retention_task(state);
    });
}

}  // namespace qorva::exploration
