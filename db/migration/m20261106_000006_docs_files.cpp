/*
 * Detaches recordings from the outline tables and then drops the outline, chapter and document
 * generation tables. Recording sessions, events and evidence are rebuilt with their ids and values
 * intact, while the rows of the dropped tables are discarded.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// SQLite cannot remove a foreign key in place, so recording_session is recreated with its outline
// ids as plain integers. Without that, dropping outline_node would cascade into the recordings.
// Events and evidence are copied out first because dropping the old session table would cascade
// into them too; defer_foreign_keys postpones constraint checks until commit but does not stop
// cascades. They are recreated after the rename so that their references name the final table, and
// sessions are filled before them so that those references resolve. Indexes vanish with the old
// tables and must be created again.
constexpr const char* kUp = R"sql(PRAGMA defer_foreign_keys = ON;

CREATE TABLE recording_event_backup (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    sequence INTEGER NOT NULL,
    kind TEXT NOT NULL,
    relative_ms INTEGER NOT NULL DEFAULT 0,
    payload_json TEXT,
    created_at TEXT NOT NULL
);
INSERT INTO recording_event_backup (id, session_id, sequence, kind, relative_ms, payload_json, created_at)
SELECT id, session_id, sequence, kind, relative_ms, payload_json, created_at FROM recording_event;

CREATE TABLE recording_evidence_backup (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    event_sequence INTEGER,
    kind TEXT NOT NULL DEFAULT 'screenshot',
    relative_path TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    width INTEGER,
    height INTEGER,
    sha256 TEXT NOT NULL,
    redacted INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
INSERT INTO recording_evidence_backup (id, session_id, event_sequence, kind, relative_path, bytes, width, height, sha256, redacted, created_at)
SELECT id, session_id, event_sequence, kind, relative_path, bytes, width, height, sha256, redacted, created_at FROM recording_evidence;

DROP TABLE recording_event;
DROP TABLE recording_evidence;

CREATE TABLE recording_session_new (
    id TEXT PRIMARY KEY,
    product_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    outline_node_id INTEGER NOT NULL,
    outline_document_id INTEGER,
    status TEXT NOT NULL DEFAULT 'recording',
    paused_ms INTEGER NOT NULL DEFAULT 0,
    event_count INTEGER NOT NULL DEFAULT 0,
    evidence_count INTEGER NOT NULL DEFAULT 0,
    evidence_complete INTEGER NOT NULL DEFAULT 1,
    failure_reason TEXT,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO recording_session_new (id, product_id, outline_node_id, outline_document_id, status, paused_ms, event_count, evidence_count, evidence_complete, failure_reason, started_at, ended_at, created_at, updated_at)
SELECT id, product_id, outline_node_id, outline_document_id, status, paused_ms, event_count, evidence_count, evidence_complete, failure_reason, started_at, ended_at, created_at, updated_at FROM recording_session;
DROP TABLE recording_session;
ALTER TABLE recording_session_new RENAME TO recording_session;
CREATE INDEX idx_recording_node ON recording_session (product_id, outline_node_id, created_at);
CREATE UNIQUE INDEX idx_recording_one_active_per_node ON recording_session (product_id, outline_node_id)
  WHERE status IN ('recording', 'paused');

CREATE TABLE recording_event (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL REFERENCES recording_session(id) ON DELETE CASCADE,
    sequence INTEGER NOT NULL,
    kind TEXT NOT NULL,
    relative_ms INTEGER NOT NULL DEFAULT 0,
    payload_json TEXT,
    created_at TEXT NOT NULL,
    UNIQUE(session_id, sequence)
);
INSERT INTO recording_event (id, session_id, sequence, kind, relative_ms, payload_json, created_at)
SELECT id, session_id, sequence, kind, relative_ms, payload_json, created_at FROM recording_event_backup;
CREATE INDEX idx_recording_event_session ON recording_event (session_id, sequence);

CREATE TABLE recording_evidence (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL REFERENCES recording_session(id) ON DELETE CASCADE,
    event_sequence INTEGER,
    kind TEXT NOT NULL DEFAULT 'screenshot',
    relative_path TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    width INTEGER,
    height INTEGER,
    sha256 TEXT NOT NULL,
    redacted INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE(session_id, relative_path)
);
INSERT INTO recording_evidence (id, session_id, event_sequence, kind, relative_path, bytes, width, height, sha256, redacted, created_at)
SELECT id, session_id, event_sequence, kind, relative_path, bytes, width, height, sha256, redacted, created_at FROM recording_evidence_backup;
CREATE INDEX idx_recording_evidence_session ON recording_evidence (session_id, event_sequence);

DROP TABLE recording_event_backup;
DROP TABLE recording_evidence_backup;

DROP TABLE IF EXISTS chapter_document;
DROP TABLE IF EXISTS document_generation_selection;
DROP TABLE IF EXISTS document_generation_step;
DROP TABLE IF EXISTS document_version;
DROP TABLE IF EXISTS outline_node;
DROP TABLE IF EXISTS outline_document;
)sql";

}  // namespace

// The down list is empty, so this step carries no SQL to undo it: the outline and chapter rows no
// longer exist to be restored. Keep a copy of the database if those rows matter, because a
// rollback cannot bring them back.
Migration m20261106_000006_docs_files() {
    return sql_migration("m20261106_000006_docs_files", {kUp}, {});
}

}  // namespace qorva::db
