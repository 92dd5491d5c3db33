/*
 * Creates a ledger of the actions requested in an exploration session, with their delivery,
 * assertion and decision states.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// UNIQUE(session_id, request_id) gives a request one row per session, so a repeated insert of 'r1'
// in session 4 fails instead of recording the action twice. Deleting a step only clears step_id
// and the ledger row survives, while deleting the session removes its rows. A new row counts as
// attempt 1, not evaluated and pending unless the insert says otherwise.
constexpr const char* kUp = R"sql(CREATE TABLE exploration_action (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES exploration_session(id) ON DELETE CASCADE,
    request_id TEXT NOT NULL,
    ir_case_id TEXT,
    ir_step_index INTEGER,
    attempt INTEGER NOT NULL DEFAULT 1,
    action TEXT NOT NULL,
    delivery_status TEXT NOT NULL,
    assertion_status TEXT NOT NULL DEFAULT 'not_evaluated',
    case_decision TEXT NOT NULL DEFAULT 'pending',
    step_id INTEGER REFERENCES exploration_step(id) ON DELETE SET NULL,
    sequence INTEGER,
    before_signature TEXT,
    after_signature TEXT,
    stability_json TEXT,
    feedback_json TEXT,
    evidence_json TEXT,
    response_json TEXT,
    error_code TEXT,
    error_message TEXT,
    dispatched_at TEXT,
    finished_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(session_id, request_id)
);
CREATE INDEX idx_exploration_action_session_sequence ON exploration_action (session_id, sequence);
CREATE INDEX idx_exploration_action_session_status ON exploration_action (session_id, delivery_status);
)sql";

constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_exploration_action_session_status;
DROP INDEX IF EXISTS idx_exploration_action_session_sequence;
DROP TABLE IF EXISTS exploration_action;
)sql";

}  // namespace

Migration m20261113_000001_exploration_action_ledger() {
    return sql_migration("m20261113_000001_exploration_action_ledger", {kUp}, {kDown});
}

}  // namespace qorva::db
