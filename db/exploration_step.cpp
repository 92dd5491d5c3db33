/*
 * Maps exploration_step columns to ExplorationStepRow members and reads rows by handing the
 * statement to read_row. The mapping and the struct have to change together, since a member
 * missing from the list has no column name tied to it.
 */
#include "db/exploration_step.hpp"

namespace qorva::db {

const RowTable<ExplorationStepRow>& ExplorationStepRow::table() {
    using R = ExplorationStepRow;
    // The static local is initialised once, even when several threads make the first call
    // together. Entries pair a name with a pointer to a member, and the member's type travels with
    // it: ir_step_index is a 32-bit optional while duration_ms is a 64-bit one.
    static const RowTable<R> table{"exploration_step", {
        {"id", &R::id},
        {"session_id", &R::session_id},
        {"plan_index", &R::plan_index},
        {"node_id", &R::node_id},
        {"title", &R::title},
        {"status", &R::status},
        {"attempts", &R::attempts},
        {"error_code", &R::error_code},
        {"error_message", &R::error_message},
        {"duration_ms", &R::duration_ms},
        {"lease_expires_at", &R::lease_expires_at},
        {"reported_at", &R::reported_at},
        {"goal_id", &R::goal_id},
        {"step_kind", &R::step_kind},
        {"summary", &R::summary},
        {"page_path", &R::page_path},
        {"result_text", &R::result_text},
        {"client_request_id", &R::client_request_id},
        {"ir_scenario_id", &R::ir_scenario_id},
        {"ir_step_index", &R::ir_step_index},
        {"intent_text", &R::intent_text},
        {"expected_outcome", &R::expected_outcome},
        {"verification", &R::verification},
        {"page_before_json", &R::page_before_json},
        {"page_after_json", &R::page_after_json},
        {"metadata_json", &R::metadata_json},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ExplorationStepRow read_exploration_step_row(const Statement& statement, std::string_view prefix) {
    // The prefix is passed through unchanged.
    return read_row<ExplorationStepRow>(statement, prefix);
}

}  // namespace qorva::db
