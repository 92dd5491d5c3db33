// Progress reports of a running stage: their checks, the throttle that keeps
// repeated reports out of the event log, and applying one to the live view.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/exploration/runs/stage.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {

struct StageProgress {
    ExplorationStage stage = ExplorationStage::UiDraft;
    StageStatus status = StageStatus::Running;
    std::optional<std::int64_t> step_index;
    std::optional<std::int64_t> step_total;
    std::optional<std::string> step_id;
    std::optional<std::string> current_scenario;
    std::optional<std::int64_t> completed_scenarios;
    std::optional<std::int64_t> total_scenarios;
    std::optional<std::int64_t> elapsed_seconds;
    std::string message;
    std::optional<std::string> detail;
};

// Members in order; absent optional members left out.
Json stage_progress_to_json(const StageProgress& progress);

// Each throws ApiError (400, or 409 for a report of another stage).
void validate_progress_text(std::string_view text);
void validate_progress_report(const StageProgress& progress);
void ensure_progress_stage_matches(const StageProgress& progress, const std::optional<std::string>& current_stage);

// True when the report is to be recorded as an event; updates the throttle.
// Runs under the state lock.
bool should_publish_progress(ExplorationServiceState& state, const StageProgress& progress,
                             std::chrono::steady_clock::time_point now);

// The localised view after the change, or none when the report fell inside
// the window of an authoritative report.
std::optional<ExplorationStateView> apply_stage_progress(ExplorationService& service, const StageProgress& progress,
                                                         bool authoritative);
std::optional<ExplorationStateView> apply_stage_progress(ExplorationService& service, const StageProgress& progress,
                                                         bool authoritative, std::chrono::steady_clock::time_point now);

}  // namespace qorva::exploration
