// The stage rows of a session (table exploration_stage). Reads see live rows
// only; a missing row is none for the finders and 404
// "exploration.stageMissing" for every write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/exploration_stage.hpp"
#include "services/exploration/runs/stage.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct ExplorationStageRecord {
    std::int64_t id = 0;
    ExplorationStage stage = ExplorationStage::UiDraft;
    StageStatus status = StageStatus::Pending;
    std::optional<std::string> input_json;
    std::optional<std::string> output_json;
    std::optional<std::string> artifact_path;
    std::optional<std::string> progress_json;
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
};

// For each column: unchanged (outer none) or set to a value or NULL.
struct StagePatch {
    std::optional<std::string> status;
    std::optional<std::optional<std::string>> input_json, output_json, artifact_path, progress_json, codex_thread_id,
        error_code, error_message, started_at, finished_at;
};

ExplorationStageRecord stage_record_from_row(const db::ExplorationStageRow& row);
std::optional<db::ExplorationStageRow> find_stage_row(const AppState& state, std::int64_t session_id, ExplorationStage stage);
std::optional<ExplorationStageRecord> load_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage);
ExplorationStageRecord ensure_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage);
void transition_stage_status(const AppState& state, std::int64_t session_id, ExplorationStage stage, StageStatus target);
void update_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage, const StagePatch& patch);
void save_stage_input(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& input);
void complete_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage, StageStatus status,
                    const std::string& output, const std::optional<std::string>& artifact_path);
void save_stage_progress(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& progress);
void save_stage_output(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& output,
                       const std::optional<std::string>& artifact_path);
void save_stage_thread_id(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& thread_id);
void save_stage_error(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& code,
                      const std::string& message);
ExplorationStageRecord reset_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage);
void reset_stages(const AppState& state, std::int64_t session_id, const std::vector<ExplorationStage>& stages);
// Keeps input, output, artefact and agent thread of the stage.
ExplorationStageRecord reset_stage_for_retry(const AppState& state, std::int64_t session_id, ExplorationStage stage);
// Resets, where their rows exist, the stages that follow `stage` in the
// workflow ui-draft, ui-implementation, help-document (then completed).
void reset_following_stages(const AppState& state, std::int64_t session_id, ExplorationStage stage);

}  // namespace qorva::exploration
