// Row record of table exploration_step: a planned or recorded step of an exploration session.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

// Describes one step of a session, from its position and title to its outcome, with optional
// members for values that may be absent. Times are kept as text, so this record does no date
// parsing or checking.
struct ExplorationStepRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    // The initial schema makes the pair of session_id and plan_index unique: session 4 can have
    // one step at index 0, while session 5 can have its own step 0.
    std::int64_t plan_index = 0;
    // The initial schema declares no foreign key on this id, so SQLite does not check that the
    // node exists.
    std::int64_t node_id = 0;
    std::string title;
    std::string status;
    std::int64_t attempts = 0;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> lease_expires_at;
    std::optional<std::string> reported_at;
    std::optional<std::string> goal_id;
    std::optional<std::string> step_kind;
    std::optional<std::string> summary;
    std::optional<std::string> page_path;
    std::optional<std::string> result_text;
    std::optional<std::string> client_request_id;
    std::optional<std::string> ir_scenario_id;
    std::optional<std::int32_t> ir_step_index;
    std::optional<std::string> intent_text;
    std::optional<std::string> expected_outcome;
    std::optional<std::string> verification;
    std::optional<std::string> page_before_json;
    std::optional<std::string> page_after_json;
    std::optional<std::string> metadata_json;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<ExplorationStepRow>& table();
};

ExplorationStepRow read_exploration_step_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
