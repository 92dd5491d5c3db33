#include "db/exploration_session.hpp"

namespace qorva::db {

const RowTable<ExplorationSessionRow>& ExplorationSessionRow::table() {
    using R = ExplorationSessionRow;
    static const RowTable<R> table{"exploration_session", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"plan_id", &R::plan_id},
        {"status", &R::status},
        {"plan_total", &R::plan_total},
        {"completed_count", &R::completed_count},
        {"failed_count", &R::failed_count},
        {"skipped_count", &R::skipped_count},
        {"plan_json", &R::plan_json},
        {"failure_reason", &R::failure_reason},
        {"started_at", &R::started_at},
        {"finished_at", &R::finished_at},
        {"outline_node_id", &R::outline_node_id},
        {"outline_document_id", &R::outline_document_id},
        {"mode", &R::mode},
        {"recording_session_id", &R::recording_session_id},
        {"screencast_path", &R::screencast_path},
        {"codex_thread_id", &R::codex_thread_id},
        {"mission_json", &R::mission_json},
        {"current_goal_id", &R::current_goal_id},
        {"goal_count", &R::goal_count},
        {"current_url", &R::current_url},
        {"last_step", &R::last_step},
        {"workflow", &R::workflow},
        {"stage", &R::stage},
        {"stage_status", &R::stage_status},
        {"stage_step_index", &R::stage_step_index},
        {"stage_step_total", &R::stage_step_total},
        {"stage_message", &R::stage_message},
        {"stage_detail", &R::stage_detail},
        {"stage_updated_at", &R::stage_updated_at},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ExplorationSessionRow read_exploration_session_row(const Statement& statement, std::string_view prefix) {
    return read_row<ExplorationSessionRow>(statement, prefix);
}

}  // namespace qorva::db
