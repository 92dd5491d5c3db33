/*
 * Adds a has_website flag to projects and a table holding at most one JSON website record per
 * project.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The flag starts at 0 and is independent of the table: inserting a project_website row does not
// set it.
constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN has_website INTEGER NOT NULL DEFAULT 0;
CREATE TABLE project_website (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL UNIQUE REFERENCES project(id) ON DELETE CASCADE,
    data_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

constexpr const char* kDown = R"sql(DROP TABLE IF EXISTS project_website;
ALTER TABLE project DROP COLUMN has_website;
)sql";

}  // namespace

Migration m20261114_000001_project_website() {
    return sql_migration("m20261114_000001_project_website", {kUp}, {kDown});
}

}  // namespace qorva::db
