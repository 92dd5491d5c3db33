/*
 * Creates the project_clone_job table with its two indexes; the way down drops the table, and
 * SQLite removes the indexes with it.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The partial unique index allows one live queued or running row per source_product_id and
// target_language. While (7, 'en') is running, a second active (7, 'en') row is refused but (7,
// 'cn') is accepted; a row that takes another status or is marked deleted leaves the index.
constexpr const char* kUp = R"sql(CREATE TABLE project_clone_job (
    id TEXT PRIMARY KEY,
    source_product_id INTEGER NOT NULL,
    target_product_id INTEGER,
    target_language TEXT NOT NULL,
    status TEXT NOT NULL,
    stage TEXT NOT NULL,
    progress INTEGER NOT NULL DEFAULT 0,
    steps_json TEXT NOT NULL DEFAULT '[]',
    error_code TEXT,
    cancel_requested INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX project_clone_job_source_idx ON project_clone_job(source_product_id, created_at DESC);
CREATE UNIQUE INDEX project_clone_job_active_idx ON project_clone_job(source_product_id, target_language)
  WHERE deleted = 0 AND status IN ('queued', 'running');
)sql";

constexpr const char* kDown = R"sql(DROP TABLE IF EXISTS project_clone_job;
)sql";

}  // namespace

Migration m20261130_000001_project_clone_job() {
    return sql_migration("m20261130_000001_project_clone_job", {kUp}, {kDown});
}

}  // namespace qorva::db
