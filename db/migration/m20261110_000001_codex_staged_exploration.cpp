/*
 * Adds stage tracking to exploration sessions, a table with one row per session and stage, and
 * request details on exploration steps. Sessions that already exist are marked with the 'legacy'
 * workflow, and their stage columns stay NULL. The down script removes everything in the opposite
 * order.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// UNIQUE(session_id, stage) means that running a stage again has to update its row, as a second
// insert for the same pair fails. The step index makes client_request_id unique within a session:
// 'r1' can occur once in session 4 and once more in session 5. Steps without a request id,
// including those that predate the column, stay outside the index and are not limited.
constexpr const char* kUp = R"sql(ALTER TABLE exploration_session ADD COLUMN workflow TEXT NOT NULL DEFAULT 'legacy';
ALTER TABLE exploration_session ADD COLUMN stage TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN stage_status TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN stage_step_index INTEGER NULL;
ALTER TABLE exploration_session ADD COLUMN stage_step_total INTEGER NULL;
ALTER TABLE exploration_session ADD COLUMN stage_message TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN stage_updated_at TEXT NULL;
CREATE TABLE exploration_stage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES exploration_session(id) ON DELETE CASCADE,
    stage TEXT NOT NULL,
    status TEXT NOT NULL,
    input_json TEXT,
    output_json TEXT,
    artifact_path TEXT,
    progress_json TEXT,
    codex_thread_id TEXT,
    error_code TEXT,
    error_message TEXT,
    started_at TEXT,
    finished_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(session_id, stage)
);
CREATE INDEX idx_exploration_stage_session ON exploration_stage (session_id, created_at);
ALTER TABLE exploration_step ADD COLUMN client_request_id TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN ir_case_id TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN ir_step_index INTEGER NULL;
ALTER TABLE exploration_step ADD COLUMN intent_text TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN expected_outcome TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN verification TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN page_before_json TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN page_after_json TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN metadata_json TEXT NULL;
CREATE UNIQUE INDEX idx_exploration_step_request ON exploration_step (session_id, client_request_id)
  WHERE client_request_id IS NOT NULL;
)sql";

// idx_exploration_step_request must go before client_request_id, since SQLite rejects dropping a
// column that an index uses, also when it appears in the index's WHERE clause.
constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_exploration_step_request;
ALTER TABLE exploration_step DROP COLUMN metadata_json;
ALTER TABLE exploration_step DROP COLUMN page_after_json;
ALTER TABLE exploration_step DROP COLUMN page_before_json;
ALTER TABLE exploration_step DROP COLUMN verification;
ALTER TABLE exploration_step DROP COLUMN expected_outcome;
ALTER TABLE exploration_step DROP COLUMN intent_text;
ALTER TABLE exploration_step DROP COLUMN ir_step_index;
ALTER TABLE exploration_step DROP COLUMN ir_case_id;
ALTER TABLE exploration_step DROP COLUMN client_request_id;
DROP INDEX IF EXISTS idx_exploration_stage_session;
DROP TABLE IF EXISTS exploration_stage;
ALTER TABLE exploration_session DROP COLUMN stage_updated_at;
ALTER TABLE exploration_session DROP COLUMN stage_message;
ALTER TABLE exploration_session DROP COLUMN stage_step_total;
ALTER TABLE exploration_session DROP COLUMN stage_step_index;
ALTER TABLE exploration_session DROP COLUMN stage_status;
ALTER TABLE exploration_session DROP COLUMN stage;
ALTER TABLE exploration_session DROP COLUMN workflow;
)sql";

}  // namespace

Migration m20261110_000001_codex_staged_exploration() {
    return sql_migration("m20261110_000001_codex_staged_exploration", {kUp}, {kDown});
}

}  // namespace qorva::db
