/*
 * Drops the recorded event and evidence tables and rebuilds recording_session with a fixed column
 * set, keeping its rows.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Deferring foreign keys postpones their check to the commit, so references may dangle while the
// table is swapped. Rows must be copied before the old table is dropped, and the indexes come
// after the rename because dropping a table drops its indexes too. The partial unique index allows
// one 'recording' or 'paused' session per product and node, with no limit on other statuses.
constexpr const char* kUp = R"sql(PRAGMA defer_foreign_keys = ON;
DROP TABLE IF EXISTS recording_event;
DROP TABLE IF EXISTS recording_evidence;
CREATE TABLE recording_session_new (
    id TEXT PRIMARY KEY,
    product_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    outline_node_id INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'recording',
    event_count INTEGER NOT NULL DEFAULT 0,
    evidence_count INTEGER NOT NULL DEFAULT 0,
    failure_reason TEXT,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO recording_session_new (id, product_id, outline_node_id, status, event_count, evidence_count, failure_reason, started_at, ended_at, created_at, updated_at)
SELECT id, product_id, outline_node_id, status, event_count, evidence_count, failure_reason, started_at, ended_at, created_at, updated_at FROM recording_session;
DROP TABLE recording_session;
ALTER TABLE recording_session_new RENAME TO recording_session;
CREATE INDEX idx_recording_node ON recording_session (product_id, outline_node_id, created_at);
CREATE UNIQUE INDEX idx_recording_one_active_per_node ON recording_session (product_id, outline_node_id)
  WHERE status IN ('recording', 'paused');
)sql";

}  // namespace

Migration m20261108_000001_recording_compact() {
    return sql_migration("m20261108_000001_recording_compact", {kUp}, {});
}

}  // namespace qorva::db
