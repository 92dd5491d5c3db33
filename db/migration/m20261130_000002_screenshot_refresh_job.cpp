/*
 * Creates the screenshot_refresh_job table, an index for reading a product's rows by descending
 * created_at and a second index that limits active rows.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Uniqueness covers product_id alone, so product 7 holds at most one live queued or running row,
// whatever its target_language. Moving that row to another status, or marking it deleted, makes
// room for the next one.
constexpr const char* kUp = R"sql(CREATE TABLE screenshot_refresh_job (
    id TEXT PRIMARY KEY,
    product_id INTEGER NOT NULL,
    target_language TEXT NOT NULL,
    status TEXT NOT NULL,
    stage TEXT NOT NULL,
    progress INTEGER NOT NULL DEFAULT 0,
    current_item TEXT,
    report_json TEXT,
    raw_report TEXT,
    error_code TEXT,
    cancel_requested INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX screenshot_refresh_job_product_idx ON screenshot_refresh_job(product_id, created_at DESC);
CREATE UNIQUE INDEX screenshot_refresh_job_active_idx ON screenshot_refresh_job(product_id)
  WHERE deleted = 0 AND status IN ('queued', 'running');
)sql";

constexpr const char* kDown = R"sql(DROP TABLE IF EXISTS screenshot_refresh_job;
)sql";

}  // namespace

Migration m20261130_000002_screenshot_refresh_job() {
    return sql_migration("m20261130_000002_screenshot_refresh_job", {kUp}, {kDown});
}

}  // namespace qorva::db
