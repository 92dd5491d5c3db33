/*
 * Extends exploration sessions and steps with authoring columns and adds a table that keeps one
 * experience record per session. The new session and step columns are nullable, apart from
 * goal_count, so existing rows stay valid without a backfill. The down script undoes the schema in
 * reverse order, and whatever the added columns and table held is lost with them.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// goal_count is NOT NULL, and SQLite accepts such a column in ADD COLUMN only with a non-null
// default, so existing sessions start at 0. The UNIQUE on exploration_experience.session_id allows
// one experience per session, and a second insert for session 5 fails. Deleting the session or its
// project removes the record by cascade. outline_node_id has no REFERENCES clause, so the database
// does not check it.
constexpr const char* kUp = R"sql(ALTER TABLE exploration_session ADD COLUMN outline_node_id INTEGER NULL;
ALTER TABLE exploration_session ADD COLUMN outline_document_id INTEGER NULL;
ALTER TABLE exploration_session ADD COLUMN mode TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN recording_session_id TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN screencast_path TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN codex_thread_id TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN mission_json TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN current_goal_id TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN goal_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE exploration_session ADD COLUMN current_url TEXT NULL;
ALTER TABLE exploration_session ADD COLUMN last_step TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN goal_id TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN step_kind TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN summary TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN page_path TEXT NULL;
ALTER TABLE exploration_step ADD COLUMN result_text TEXT NULL;
CREATE TABLE exploration_experience (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL UNIQUE REFERENCES exploration_session(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    outline_node_id INTEGER NOT NULL,
    outline_document_id INTEGER,
    mode TEXT NOT NULL,
    mission_intent TEXT NOT NULL,
    goals_json TEXT NOT NULL DEFAULT '[]',
    steps_json TEXT NOT NULL DEFAULT '[]',
    page_paths_json TEXT NOT NULL DEFAULT '[]',
    success INTEGER NOT NULL DEFAULT 1,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    applied_at TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_exploration_experience_node ON exploration_experience (product_id, outline_node_id, created_at);
CREATE INDEX idx_exploration_session_node ON exploration_session (product_id, outline_node_id, created_at);
)sql";

// The indexes go first because SQLite refuses to drop a column that an index still uses, and
// idx_exploration_session_node covers outline_node_id.
constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_exploration_session_node;
DROP INDEX IF EXISTS idx_exploration_experience_node;
DROP TABLE IF EXISTS exploration_experience;
ALTER TABLE exploration_step DROP COLUMN result_text;
ALTER TABLE exploration_step DROP COLUMN page_path;
ALTER TABLE exploration_step DROP COLUMN summary;
ALTER TABLE exploration_step DROP COLUMN step_kind;
ALTER TABLE exploration_step DROP COLUMN goal_id;
ALTER TABLE exploration_session DROP COLUMN last_step;
ALTER TABLE exploration_session DROP COLUMN current_url;
ALTER TABLE exploration_session DROP COLUMN goal_count;
ALTER TABLE exploration_session DROP COLUMN current_goal_id;
ALTER TABLE exploration_session DROP COLUMN mission_json;
ALTER TABLE exploration_session DROP COLUMN codex_thread_id;
ALTER TABLE exploration_session DROP COLUMN screencast_path;
ALTER TABLE exploration_session DROP COLUMN recording_session_id;
ALTER TABLE exploration_session DROP COLUMN mode;
ALTER TABLE exploration_session DROP COLUMN outline_document_id;
ALTER TABLE exploration_session DROP COLUMN outline_node_id;
)sql";

}  // namespace

Migration m20261106_000007_authoring_agent() {
    return sql_migration("m20261106_000007_authoring_agent", {kUp}, {kDown});
}

}  // namespace qorva::db
