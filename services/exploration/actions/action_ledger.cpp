/*
 * Claims a request in the database before its action is sent and records the moment it is sent.
 * begin_action_ledger_entry must come first, since mark_action_dispatched needs the id of the row
 * it returns. The claim rests on the insert, with a lookup before it for plain repeats and one
 * after a failure for a concurrent caller.
 */
#include "services/exploration/actions/action_ledger.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/actions/action_records.hpp"
#include "db/with_connection.hpp"

namespace qorva::exploration {

db::ExplorationActionRow begin_action_ledger_entry(const AppState& state, std::int64_t session_id,
                                                   const ActRequest& request, std::int64_t step_id,
                                                   std::int64_t sequence, const std::string& before_signature) {
    // This lookup refuses an ordinary repeat early. It cannot settle a race, since another caller
    // may insert between it and the insert below.
    if (find_action_ledger_entry(state, session_id, request.request_id)) throw conflict("exploration.actionUncertain");
    // One clock reading serves both time columns, so a new row has equal created and updated
    // times.
    const std::string now = utc_now_text();
    db::RowChange<db::ExplorationActionRow> row;
    row.set(&db::ExplorationActionRow::session_id, session_id)
        .set(&db::ExplorationActionRow::request_id, request.request_id)
        .set(&db::ExplorationActionRow::ir_scenario_id, std::optional(request.ir_scenario_id))
        .set(&db::ExplorationActionRow::ir_step_index, std::optional(request.ir_step_index))
        .set(&db::ExplorationActionRow::attempt, std::int64_t{1})
        .set(&db::ExplorationActionRow::action, request.action)
        .set(&db::ExplorationActionRow::delivery_status, std::string("accepted"))
        .set(&db::ExplorationActionRow::assertion_status, std::string("not_evaluated"))
        .set(&db::ExplorationActionRow::scenario_decision, std::string("pending"))
        .set(&db::ExplorationActionRow::step_id, std::optional(step_id))
        .set(&db::ExplorationActionRow::sequence, std::optional(sequence))
        .set(&db::ExplorationActionRow::before_signature, std::optional(before_signature))
        .set(&db::ExplorationActionRow::created_at, now)
        .set(&db::ExplorationActionRow::updated_at, now);
    try {
        // The row is read back as stored, which gives the caller the id that the later update
        // needs.
        return with_connection(state, [&](db::Connection& connection) { return db::insert_and_fetch(connection, row); });
    } catch (const ApiError&) {
        // The insert failed: when another execution's row is there now, the
        // request is theirs and is not acted on here.
        if (find_action_ledger_entry(state, session_id, request.request_id)) throw conflict("exploration.actionUncertain");
        // With no row from another execution, the insert failed for a different reason, and that
        // error goes on unchanged.
        throw;
    }
}

// Status, dispatch time and update time change in one update from a single clock reading. The
// earlier status is not checked, so the caller must pass the id of the row it inserted itself.
void mark_action_dispatched(const AppState& state, std::int64_t row_id) {
    const std::string now = utc_now_text();
    with_connection(state, [&](db::Connection& connection) {
        auto change = db::RowChange<db::ExplorationActionRow>();
        change.set(&db::ExplorationActionRow::id, row_id)
            .set(&db::ExplorationActionRow::delivery_status, std::string("dispatched"))
            .set(&db::ExplorationActionRow::dispatched_at, std::optional(now))
            .set(&db::ExplorationActionRow::updated_at, now);
        db::update_row(connection, change);
    });
}

}  // namespace qorva::exploration
