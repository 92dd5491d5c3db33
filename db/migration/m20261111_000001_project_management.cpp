/*
 * Adds project types and a table of uploaded packages, and removes context sources of kind
 * 'upload' after noting their ids.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The ids are copied to removed_upload_source before the DELETE, because afterwards no query could
// find them. last_package_id has no REFERENCES clause, so the database does not check it against
// project_package. The index keeps a project's packages in newest-first order.
constexpr const char* kUp = R"sql(PRAGMA foreign_keys = ON;
ALTER TABLE project ADD COLUMN project_type TEXT NOT NULL DEFAULT 'web';
ALTER TABLE project ADD COLUMN last_package_id INTEGER NULL;
CREATE TABLE project_package (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    platform TEXT NOT NULL,
    original_file_name TEXT NOT NULL,
    stored_file_name TEXT NOT NULL,
    storage_path TEXT NOT NULL,
    install_path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_project_package_project ON project_package (project_id, created_at DESC);
CREATE TABLE removed_upload_source (
    product_id INTEGER NOT NULL,
    source_id INTEGER NOT NULL,
    PRIMARY KEY (product_id, source_id)
);
INSERT INTO removed_upload_source (product_id, source_id) SELECT product_id, id FROM context_source WHERE kind = 'upload';
DELETE FROM context_source WHERE kind = 'upload';
)sql";

// Reverses the schema changes; the deleted upload sources are not recreated.
constexpr const char* kDown = R"sql(DROP TABLE IF EXISTS removed_upload_source;
DROP INDEX IF EXISTS idx_project_package_project;
DROP TABLE IF EXISTS project_package;
ALTER TABLE project DROP COLUMN last_package_id;
ALTER TABLE project DROP COLUMN project_type;
)sql";

}  // namespace

Migration m20261111_000001_project_management() {
    return sql_migration("m20261111_000001_project_management", {kUp}, {kDown});
}

}  // namespace qorva::db
