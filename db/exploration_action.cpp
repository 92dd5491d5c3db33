#include "db/exploration_action.hpp"

namespace qorva::db {

const RowTable<ExplorationActionRow>& ExplorationActionRow::table() {
    using R = ExplorationActionRow;
    static const RowTable<R> table{"exploration_action", {
        {"id", &R::id},
        {"session_id", &R::session_id},
        {"request_id", &R::request_id},
        {"ir_scenario_id", &R::ir_scenario_id},
        {"ir_step_index", &R::ir_step_index},
        {"attempt", &R::attempt},
        {"action", &R::action},
        {"delivery_status", &R::delivery_status},
        {"assertion_status", &R::assertion_status},
        {"scenario_decision", &R::scenario_decision},
        {"step_id", &R::step_id},
        {"sequence", &R::sequence},
        {"before_signature", &R::before_signature},
        {"after_signature", &R::after_signature},
        {"stability_json", &R::stability_json},
        {"feedback_json", &R::feedback_json},
        {"evidence_json", &R::evidence_json},
        {"response_json", &R::response_json},
        {"error_code", &R::error_code},
        {"error_message", &R::error_message},
        {"dispatched_at", &R::dispatched_at},
        {"finished_at", &R::finished_at},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ExplorationActionRow read_exploration_action_row(const Statement& statement, std::string_view prefix) {
    return read_row<ExplorationActionRow>(statement, prefix);
}

}  // namespace qorva::db
