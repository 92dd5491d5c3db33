// Row record of table exploration_session: one exploration run of a project's outline node.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

// Holds one row in memory, with std::optional keeping a missing value apart from zero or an empty
// string. The plain members start from fixed defaults, so a new record has zero counters, empty
// strings and deleted set to false. Nothing in the struct ties the counters to plan_total or the
// stage fields to one another, so code that changes one must update the others itself.
struct ExplorationSessionRow {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::optional<std::string> plan_id;
    std::string status;
    std::int64_t plan_total = 0;
    std::int64_t completed_count = 0;
    std::int64_t failed_count = 0;
    std::int64_t skipped_count = 0;
    // The initial schema's column default '[]' applies when an insert omits the column; an empty
    // string written from here is stored as an empty string.
    std::string plan_json;
    std::optional<std::string> failure_reason;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::int64_t> outline_node_id;
    std::optional<std::int64_t> outline_document_id;
    std::optional<std::string> mode;
    std::optional<std::string> recording_session_id;
    std::optional<std::string> screencast_path;
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> mission_json;
    std::optional<std::string> current_goal_id;
    std::int64_t goal_count = 0;
    std::optional<std::string> current_url;
    std::optional<std::string> last_step;
    std::string workflow;
    std::optional<std::string> stage;
    std::optional<std::string> stage_status;
    std::optional<std::int64_t> stage_step_index;
    std::optional<std::int64_t> stage_step_total;
    std::optional<std::string> stage_message;
    std::optional<std::string> stage_detail;
    std::optional<std::string> stage_updated_at;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    // Returns a reference to a shared mapping, so no row instance is needed to use it.
    static const RowTable<ExplorationSessionRow>& table();
};

ExplorationSessionRow read_exploration_session_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
