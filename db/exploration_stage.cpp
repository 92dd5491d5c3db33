/*
 * Binds column names of exploration_stage to struct members and forwards row reads to the generic
 * read_row template, so this record needs no parsing code of its own.
 */
#include "db/exploration_stage.hpp"

namespace qorva::db {

const RowTable<ExplorationStageRow>& ExplorationStageRow::table() {
    using R = ExplorationStageRow;
    // Built once, on the first call, and kept until program exit, so the returned reference stays
    // valid. The compiler checks the member pointers but not the column strings, which must match
    // the database exactly.
    static const RowTable<R> table{"exploration_stage", {
        {"id", &R::id},
        {"session_id", &R::session_id},
        {"stage", &R::stage},
        {"status", &R::status},
        {"input_json", &R::input_json},
        {"output_json", &R::output_json},
        {"artifact_path", &R::artifact_path},
        {"progress_json", &R::progress_json},
        {"codex_thread_id", &R::codex_thread_id},
        {"error_code", &R::error_code},
        {"error_message", &R::error_message},
        {"started_at", &R::started_at},
        {"finished_at", &R::finished_at},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ExplorationStageRow read_exploration_stage_row(const Statement& statement, std::string_view prefix) {
    return read_row<ExplorationStageRow>(statement, prefix);
}

}  // namespace qorva::db
