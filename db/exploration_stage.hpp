// Row record of table exploration_stage: one stage of a staged or agent-loop exploration session.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

// Carries one stage's state, with inputs, outputs, errors and run times optional because
// std::nullopt can then say that a value is absent. The owning session is held as a bare id, so
// loading a stage does not load its session. A member added here also needs an entry in table().
struct ExplorationStageRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::string stage;
    std::string status;
    std::optional<std::string> input_json;
    std::optional<std::string> output_json;
    std::optional<std::string> artifact_path;
    std::optional<std::string> progress_json;
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<ExplorationStageRow>& table();
};

// Leaving out prefix passes an empty view.
ExplorationStageRow read_exploration_stage_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
